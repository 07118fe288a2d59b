"""Automatic model choice: out-of-sample accuracy, robustness to outliers and
speed of quorvex.auto_fit beside R forecast's auto.arima and statsforecast's
AutoARIMA, all in one run.

Series: R's datasets AirPassengers, co2, nottem, USAccDeaths, ldeaths, mdeaths,
fdeaths, UKDriverDeaths, Seatbelts[, "DriversKilled"] (monthly), UKgas,
JohnsonJohnson, austres (quarterly), the forecast package's wineind, gas
(monthly) and woolyrnq (quarterly), and the non-seasonal Nile, LakeHuron,
lynx, WWWusage, BJsales and sunspot.year; exported by Rscript. The last h
values (12 monthly, 8 quarterly, 6 otherwise) are held out; MASE is the mean
absolute error over steps 1..h divided by the in-sample MAE of the seasonal
naive forecast on the clean training window (lag m; lag 1 without a season).

Scenarios: the clean training window; and, three times per series, the
training window with 2 %, 3.5 % or 5 % of its values (at least one) moved by
an additive outlier of 5 robust standard deviations of the lag-m differences
(1.4826 MAD), random sign and positions (fixed seeds). The held-out values
are never touched.

Speed: auto choice of one monthly series of length 200 (the last 200 values
of co2), the median of 5 runs each (statsforecast after one warm-up call that
compiles it). Throughput: fit_many(order="auto") on 2 cores (taskset: the
first two of the cores the run may use) beside StatsForecast(AutoARIMA,
n_jobs=2) on 100 monthly series of length 144.

Peers: R with the forecast package (`apt-get install r-base-core
r-cran-forecast`) and statsforecast (`pip install statsforecast`); when
statsforecast lives in another interpreter (it pins pandas < 3), give it with
--peer-python. Run:

    taskset -c 0-11 .venv/bin/python bench/auto_accuracy.py [--peer-python PATH]

(--methods mm mle compares only those methods, --no-speed skips the speed and
throughput parts, --speed-only runs only them.) Besides the tables it prints
MASE by series in both scenarios and writes the model each estimator chose
for each case to models.csv in its working directory.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np
import pandas as pd

import quorvex as qv

SEASONAL = {
    "AirPassengers": "AirPassengers", "co2": "co2", "nottem": "nottem",
    "USAccDeaths": "USAccDeaths", "ldeaths": "ldeaths", "mdeaths": "mdeaths",
    "fdeaths": "fdeaths", "UKDriverDeaths": "UKDriverDeaths",
    "DriversKilled": 'Seatbelts[, "DriversKilled"]', "UKgas": "UKgas",
    "JohnsonJohnson": "JohnsonJohnson", "austres": "austres", "wineind": "forecast::wineind",
    "gas": "forecast::gas", "woolyrnq": "forecast::woolyrnq",
}
NONSEASONAL = {
    "Nile": "Nile", "LakeHuron": "LakeHuron", "lynx": "lynx", "WWWusage": "WWWusage",
    "BJsales": "BJsales", "sunspot.year": "sunspot.year",
}
FRACTIONS = (0.02, 0.035, 0.05)
OUTLIER_SIZE = 5.0
METHODS = ("bip_mm", "mm", "s", "ftau", "mle")

R_EXPORT = """
suppressMessages(library(forecast))
L <- list({entries})
rows <- do.call(rbind, lapply(names(L), function(n) data.frame(
  id = n, m = frequency(L[[n]]), y = as.numeric(L[[n]]))))
write.csv(rows, "{path}", row.names = FALSE)
"""

R_FIT = """
suppressMessages(library(forecast))
args <- commandArgs(TRUE)
d <- read.csv(args[1], stringsAsFactors = FALSE)
out <- list()
for (id in unique(d$id)) {
  s <- d[d$id == id, ]
  x <- ts(s$y, frequency = s$m[1])
  t0 <- proc.time()[["elapsed"]]
  fit <- auto.arima(x)
  fc <- forecast(fit, h = s$h[1])$mean
  el <- proc.time()[["elapsed"]] - t0
  out[[id]] <- data.frame(id = id, step = seq_len(s$h[1]), mean = as.numeric(fc),
                          seconds = el, model = as.character(fit))
}
write.csv(do.call(rbind, out), args[2], row.names = FALSE)
"""

SF_FIT = """
import json, sys, time
import numpy as np
from statsforecast.models import AutoARIMA
data = json.load(open(sys.argv[1]))
AutoARIMA(season_length=12).fit(np.asarray(data[0]["y"], float))  # compiles
out = []
for s in data:
    t0 = time.perf_counter()
    model = AutoARIMA(season_length=s["m"]).fit(np.asarray(s["y"], float))
    mean = model.predict(h=s["h"])["mean"]
    out.append(dict(id=s["id"], mean=[float(v) for v in mean],
                    seconds=time.perf_counter() - t0))
json.dump(out, open(sys.argv[2], "w"))
"""

SF_MANY = """
import sys, time
import pandas as pd
from statsforecast import StatsForecast
from statsforecast.models import AutoARIMA
df = pd.read_csv(sys.argv[1], parse_dates=["ds"])
small = df[df.unique_id.isin(df.unique_id.unique()[:2])]
StatsForecast(models=[AutoARIMA(season_length=12)], freq="MS", n_jobs=1).forecast(df=small, h=1)
t0 = time.perf_counter()
StatsForecast(models=[AutoARIMA(season_length=12)], freq="MS", n_jobs=2).fit(df=df)
print(time.perf_counter() - t0)
"""


def export_series(workdir: Path) -> dict[str, tuple[int, np.ndarray]]:
    path = workdir / "series.csv"
    entries = ", ".join(f'"{k}" = {v}' for k, v in {**SEASONAL, **NONSEASONAL}.items())
    subprocess.run(["Rscript", "-e", R_EXPORT.format(entries=entries, path=path)], check=True)
    frame = pd.read_csv(path)
    return {
        name: (int(group["m"].iloc[0]), group["y"].to_numpy(dtype=float))
        for name, group in frame.groupby("id", sort=False)
    }


def horizon(m: int) -> int:
    return {12: 12, 4: 8}.get(m, 6)


def mase_scale(train: np.ndarray, m: int) -> float:
    lag = m if m > 1 else 1
    return float(np.mean(np.abs(train[lag:] - train[:-lag])))


def contaminate(train: np.ndarray, m: int, fraction: float, seed: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    lag = m if m > 1 else 1
    diffs = train[lag:] - train[:-lag]
    scale = 1.4826 * np.median(np.abs(diffs - np.median(diffs)))
    k = max(1, round(fraction * train.size))
    at = rng.choice(train.size, size=k, replace=False)
    out = train.copy()
    out[at] += OUTLIER_SIZE * scale * rng.choice([-1.0, 1.0], size=k)
    return out


def quorvex_forecast(
    train: np.ndarray, m: int, h: int, method: str
) -> tuple[np.ndarray, float, str]:
    t0 = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = qv.auto_fit(train, method, m=m)  # type: ignore[arg-type]
        mean = res.forecast(h)["mean"].to_numpy()
    return mean, time.perf_counter() - t0, res.model_name


def run_r(cases: list[dict], workdir: Path) -> dict[str, tuple[np.ndarray, float, str]]:
    rows = [dict(id=c["id"], m=c["m"], h=c["h"], y=v) for c in cases for v in c["y"]]
    src, dst = workdir / "r_in.csv", workdir / "r_out.csv"
    pd.DataFrame(rows).to_csv(src, index=False)
    script = workdir / "fit.R"
    script.write_text(R_FIT)
    subprocess.run(["Rscript", str(script), str(src), str(dst)], check=True)
    out = pd.read_csv(dst)
    return {
        str(i): (g["mean"].to_numpy(), float(g["seconds"].iloc[0]), str(g["model"].iloc[0]))
        for i, g in out.groupby("id", sort=False)
    }


def run_sf(cases: list[dict], workdir: Path, python: str) -> dict[str, tuple[np.ndarray, float]]:
    src, dst = workdir / "sf_in.json", workdir / "sf_out.json"
    src.write_text(json.dumps([
        dict(id=c["id"], m=c["m"], h=c["h"], y=[float(v) for v in c["y"]]) for c in cases]))
    subprocess.run([python, "-c", SF_FIT, str(src), str(dst)], check=True)
    out = json.loads(dst.read_text())
    return {o["id"]: (np.asarray(o["mean"]), float(o["seconds"])) for o in out}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer-python", default=sys.executable,
                        help="the interpreter that imports statsforecast")
    parser.add_argument("--speed-only", action="store_true",
                        help="only the speed and throughput comparisons")
    parser.add_argument("--methods", nargs="+", default=list(METHODS),
                        help="the quorvex methods compared (default: all five)")
    parser.add_argument("--no-speed", action="store_true",
                        help="skip the speed and throughput comparisons")
    args = parser.parse_args()
    workdir = Path(tempfile.mkdtemp(prefix="auto_accuracy_"))
    if args.speed_only:
        speed(workdir, args.peer_python)
        throughput(workdir, args.peer_python)
        return
    data = export_series(workdir)

    cases = []
    for k, (name, (m, y)) in enumerate(data.items()):
        h = horizon(m)
        train, test = y[:-h], y[-h:]
        scale = mase_scale(train, m)
        cases.append(dict(id=f"{name}|clean", name=name, m=m, h=h, y=train, test=test,
                          scale=scale, scenario="clean"))
        for r, fraction in enumerate(FRACTIONS):
            dirty = contaminate(train, m, fraction, seed=1000 * k + r)
            cases.append(dict(id=f"{name}|ao{r}", name=name, m=m, h=h, y=dirty, test=test,
                              scale=scale, scenario="outliers"))

    forecasts: dict[str, dict[str, np.ndarray]] = {}
    seconds: dict[str, list[float]] = {}
    models: dict[str, dict[str, str]] = {}
    for method in args.methods:
        label = f"quorvex {method}"
        forecasts[label], seconds[label], models[label] = {}, [], {}
        for c in cases:
            mean, el, name = quorvex_forecast(c["y"], c["m"], c["h"], method)
            forecasts[label][c["id"]] = mean
            models[label][c["id"]] = name
            seconds[label].append(el)
    r_out = run_r(cases, workdir)
    forecasts["R auto.arima"] = {i: v[0] for i, v in r_out.items()}
    seconds["R auto.arima"] = [v[1] for v in r_out.values()]
    models["R auto.arima"] = {i: v[2] for i, v in r_out.items()}
    sf_out = run_sf(cases, workdir, args.peer_python)
    forecasts["statsforecast AutoARIMA"] = {i: v[0] for i, v in sf_out.items()}
    seconds["statsforecast AutoARIMA"] = [v[1] for v in sf_out.values()]

    rows = []
    for label, by_id in forecasts.items():
        for c in cases:
            err = np.abs(by_id[c["id"]] - c["test"])
            rows.append(dict(estimator=label, series=c["name"], scenario=c["scenario"],
                             mase=float(np.mean(err)) / c["scale"]))
    table = pd.DataFrame(rows)
    summary = table.groupby(["estimator", "scenario"])["mase"].mean().unstack()
    summary["seconds/series"] = pd.Series({k: float(np.mean(v)) for k, v in seconds.items()})
    print(f"{len(data)} series ({len(SEASONAL)} seasonal, {len(NONSEASONAL)} not); "
          f"{len(FRACTIONS)} contaminated copies of each")
    print("\nMean MASE over the series (steps 1..h):")
    print(summary.round(4).to_string())
    peers = ["R auto.arima", "statsforecast AutoARIMA"]
    print("\nRatio to each peer (quorvex / peer):")
    for label in forecasts:
        if label in peers:
            continue
        ratios = "  ".join(
            f"{scenario}: {summary.loc[label, scenario] / summary.loc[p, scenario]:.3f} vs {p}"
            for scenario in ("clean", "outliers") for p in peers)
        print(f"  {label:18s} {ratios}")
    per_series = table[table.scenario == "clean"].pivot_table(
        index="series", columns="estimator", values="mase")
    print("\nClean MASE by series:")
    print(per_series.round(3).to_string())
    per_series = table[table.scenario == "outliers"].pivot_table(
        index="series", columns="estimator", values="mase")
    print("\nMASE with outliers by series (the mean of the three copies):")
    print(per_series.round(3).to_string())
    chosen = pd.DataFrame(models)
    chosen.index.name = "case"
    chosen.to_csv(workdir / "models.csv")
    print(f"\nThe models chosen, case by case: {workdir / 'models.csv'}")
    if args.no_speed:
        return

    speed(workdir, args.peer_python)
    throughput(workdir, args.peer_python)


def speed(workdir: Path, python: str) -> None:
    co2 = export_series(workdir)["co2"][1][-200:]
    case = [dict(id="co2_200", m=12, h=12, y=co2)]
    times = {}
    for label, kwargs in (("quorvex mm (all cores)", {}), ("quorvex mm (1 thread)",
                          dict(n_jobs=1)), ("quorvex bip_mm (all cores)", dict(method="bip_mm")),
                          ("quorvex mle (all cores)", dict(method="mle"))):
        runs = []
        for _ in range(5):
            t0 = time.perf_counter()
            qv.auto_fit(co2, m=12, **kwargs)  # type: ignore[arg-type]
            runs.append(time.perf_counter() - t0)
        times[label] = float(np.median(runs))
    r_runs = [run_r(case, workdir)["co2_200"][1] for _ in range(5)]
    sf_runs = [run_sf(case, workdir, python)["co2_200"][1] for _ in range(5)]
    times["R auto.arima"] = float(np.median(r_runs))
    times["statsforecast AutoARIMA"] = float(np.median(sf_runs))
    print("\nOne monthly series of length 200 (co2), median seconds of 5 runs:")
    for label, value in times.items():
        print(f"  {label:28s} {value:8.4f} s")
    for label in ("quorvex mm (all cores)", "quorvex mm (1 thread)"):
        print(f"  {label}: {times['statsforecast AutoARIMA'] / times[label]:.1f}x faster than "
              f"statsforecast, {times['R auto.arima'] / times[label]:.1f}x faster than auto.arima")


def throughput(workdir: Path, python: str) -> None:
    dates = pd.date_range("2000-01-01", periods=144, freq="MS")
    frames = []
    for i in range(100):
        phi = [0.5] + [0.0] * 10 + [0.4, -0.2]
        y = 10 + np.cumsum(qv.simulate(144, phi=phi, sigma=0.5, seed=i)) * (i % 2)
        y = y + qv.simulate(144, phi=phi, seed=1000 + i)
        frames.append(pd.DataFrame({"unique_id": f"s{i}", "ds": dates, "y": y}))
    df = pd.concat(frames, ignore_index=True)
    path = workdir / "many.csv"
    df.to_csv(path, index=False)
    code = (
        "import sys, time, warnings, pandas as pd, quorvex as qv\n"
        "warnings.simplefilter('ignore')\n"
        "df = pd.read_csv(sys.argv[1], parse_dates=['ds'])\n"
        "t0 = time.perf_counter()\n"
        "qv.fit_many(df, 'auto', sys.argv[2], n_jobs=2)\n"
        "print(time.perf_counter() - t0)\n"
    )
    # The first two of the cores this run may use (taskset before the script).
    cores = ",".join(map(str, sorted(os.sched_getaffinity(0))[:2]))
    out = {}
    for method in ("mm", "bip_mm", "mle"):
        done = subprocess.run(["taskset", "-c", cores, sys.executable, "-c", code, str(path),
                               method], check=True, capture_output=True, text=True)
        out[f"quorvex fit_many(order='auto', method='{method}')"] = float(done.stdout.split()[-1])
    done = subprocess.run(["taskset", "-c", cores, python, "-c", SF_MANY, str(path)],
                          check=True, capture_output=True, text=True)
    out["StatsForecast(AutoARIMA), n_jobs=2"] = float(done.stdout.split()[-1])
    print(f"\nThroughput on 2 cores ({cores}), 100 monthly series of length 144:")
    for label, value in out.items():
        print(f"  {label:48s} {value:7.2f} s  {100 / value:7.1f} series/s")


if __name__ == "__main__":
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    main()
