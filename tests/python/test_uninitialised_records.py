"""Records made by __new__ without __init__ hold no C++ value: every use that
would read or write one raises TypeError instead of touching storage that was
never constructed. Each case runs in its own interpreter, so that a crash
fails that case only."""

import pytest

from numpy_reference import run_python

# (class, statement using the uninitialised object `obj`)
USES = [
    ("arma_model", "obj.y"),
    ("arma_model", "obj.y = [1.0, 2.0]"),
    ("arma_model", "obj.p"),
    ("arma_model", "obj.sigma = 1.0"),
    ("arma_params", "obj.phi"),
    ("arma_params", "obj.theta = [0.5]"),
    ("arma_params", "obj.mu"),
    ("estimation_result", "obj.report"),
    ("estimation_result", "obj.report = 'x'"),
    ("estimation_result", "obj.method"),
    ("estimation_result", "repr(obj)"),
    ("arma_fit", "obj.model"),
    ("arma_fit", "obj.params"),
    ("arma_fit", "obj.result"),
    ("arma_fit", "obj.initial_params"),
    ("arma_fit", "obj.initial_result"),
    ("arma_fit", "repr(obj)"),
] + [("arma_model", f"q.{name}(obj)") for name in ("ols", "mle", "s", "mm", "ftau", "bip_mm")]


@pytest.mark.parametrize("cls, use", USES)
def test_use_of_an_uninitialised_record_raises_type_error(cls, use):
    result = run_python(f"""
        import gc
        import _quorvex as q
        obj = q.{cls}.__new__(q.{cls})
        try:
            {use}
        except TypeError as error:
            print("TypeError:", error)
        else:
            print("no error")
        del obj
        gc.collect()
    """, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("TypeError:"), result.stdout
    assert f"_quorvex.{cls} object is not initialised" in result.stdout


def test_uninitialised_record_can_still_be_initialised():
    result = run_python("""
        import _quorvex as q
        model = q.arma_model.__new__(q.arma_model)
        try:
            model.p
        except TypeError:
            pass
        model.__init__([1.0, 2.0, 4.0], 1, 0)
        params = q.arma_params.__new__(q.arma_params)
        params.__init__([0.5], [], 2.0)
        print(model.y.tolist(), model.n, model.mu, params.phi.tolist(), params.mu)
    """, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["[1.0,", "2.0,", "4.0]", "3", "2.0", "[0.5]", "2.0"]
