// The fixed-layout text of an estimation result and of a fit, compared
// character for character with hand-written expected strings.
#include <gtest/gtest.h>

#include <locale>
#include <quorvex/records.hpp>
#include <sstream>
#include <string>

namespace quorvex {
namespace {

vector vec(std::initializer_list<double> values) {
  vector out(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double v : values) out[i++] = v;
  return out;
}

template <typename T>
std::string text_of(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// The result block for method ols, convergence true, final cost 2.5: labels in
// 20 columns, values in 18, a space closing the first two lines.
TEST(SummaryText, ResultBlock) {
  const estimation_result result(estimation_method::ols, true, 2.5, "solver report");
  EXPECT_EQ(text_of(result), "estimation method" + spaces(3) + "OLS" + spaces(15) + " \n" +
                                 "convergence" + spaces(9) + "TRUE" + spaces(14) + " \n" +
                                 "final cost" + spaces(10) + "2.5000" + spaces(12) + "\n");
}

TEST(SummaryText, MethodNamesConvergenceAndLongValues) {
  const auto method_line = [](estimation_method m) {
    const std::string text = text_of(estimation_result(m, false, 0.0, ""));
    return text.substr(0, text.find('\n'));
  };
  const std::pair<estimation_method, const char*> names[] = {
      {estimation_method::hannan_rissanen, "Hannan-Rissanen"},
      {estimation_method::ols, "OLS"},
      {estimation_method::mle, "MLE"},
      {estimation_method::ftau, "FTAU"},
      {estimation_method::s, "S"},
      {estimation_method::bs, "BS"},
      {estimation_method::mm, "MM"},
      {estimation_method::bmm, "BMM"},
      {static_cast<estimation_method>(42), "unknown"},
      {static_cast<estimation_method>(-1), "unknown"},
  };
  for (const auto& [method, name] : names) {
    std::string padded = name;
    padded.resize(18, ' ');
    EXPECT_EQ(method_line(method), "estimation method   " + padded + " ") << name;
  }

  // FALSE in capitals, padded like TRUE; a value wider than its field is
  // written in full; negative values and rounding to four decimals.
  const std::string text =
      text_of(estimation_result(estimation_method::s, false, -123456789012345.0, ""));
  EXPECT_EQ(text.substr(text.find('\n') + 1), "convergence         FALSE" + spaces(13) + " \n" +
                                                  "final cost          -123456789012345.0000\n");
  const std::string small = text_of(estimation_result(estimation_method::s, true, 4.9999e-5, ""));
  EXPECT_EQ(small.substr(small.find("final cost")),
            "final cost          0.0000" + spaces(12) + "\n");
}

// Without initial values the header is followed directly by the result block;
// p = 0 leaves the padded label alone on the phi line; phi = [0.5, -0.25]
// shows the right-justified eight-character numbers, each followed by a space.
TEST(SummaryText, FitWithoutInitialValues) {
  const arma_model model(vec({1, 2, 3, 4, 5, 6}), 0, 2);
  const arma_fit fit(model, arma_params(vector(0), vec({0.5, -0.25}), 3.5),
                     estimation_result(estimation_method::ols, true, 2.5, "report"));
  EXPECT_EQ(text_of(fit),
            "ARMA estimation summary\n"
            "\n"
            "estimation method   OLS                \n"
            "convergence         TRUE               \n"
            "final cost          2.5000            \n"
            "\n"
            "Estimated parameters\n"
            "\n"
            "phi     \n"
            "theta     0.5000  -0.2500 \n"
            "mu        3.5000\n");

  const arma_fit ar(model, arma_params(vec({0.5, -0.25}), vector(0), 0.0),
                    estimation_result(estimation_method::ols, true, 2.5, ""));
  const std::string text = text_of(ar);
  EXPECT_NE(text.find("\nphi       0.5000  -0.2500 \ntheta   \nmu        0.0000\n"),
            std::string::npos)
      << text;
}

// A complete fit: initial values first (the initial result is not printed),
// then the result block, then the estimates. Numbers wider than eight
// characters are written in full, never truncated.
TEST(SummaryText, FullFit) {
  const arma_model model(vec({1, 2, 3, 4, 5, 6, 7, 8}), 2, 1);
  const arma_fit fit(model, arma_params(vec({0.5, -0.25}), vec({1.75}), 12.3456789),
                     estimation_result(estimation_method::mm, false, 0.123456, "not printed"),
                     arma_params(vec({0.4, 0.0}), vec({-0.1}), -1234.56789),
                     estimation_result(estimation_method::s, true, 99.0, "not printed"));
  EXPECT_EQ(text_of(fit),
            "ARMA estimation summary\n"
            "\n"
            "Initial values\n"
            "\n"
            "phi       0.4000   0.0000 \n"
            "theta    -0.1000 \n"
            "mu      -1234.5679\n"
            "\n"
            "estimation method   MM                 \n"
            "convergence         FALSE              \n"
            "final cost          0.1235            \n"
            "\n"
            "Estimated parameters\n"
            "\n"
            "phi       0.5000  -0.2500 \n"
            "theta     1.7500 \n"
            "mu       12.3457\n");
}

// A locale that writes a decimal comma and groups digits by threes.
struct comma_numpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// The text always uses the classic decimal point without grouping, and hands
// the stream back with its own locale and with left/fixed still set.
TEST(SummaryText, ClassicLocaleWhateverTheStream) {
  const std::locale comma(std::locale::classic(), new comma_numpunct);
  std::ostringstream os;
  os.imbue(comma);
  os << estimation_result(estimation_method::ols, true, 12345.5, "");
  EXPECT_EQ(os.str().substr(os.str().rfind("final cost")),
            "final cost          12345.5000" + spaces(8) + "\n");
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(os.getloc()).decimal_point(), ',');
  EXPECT_TRUE(os.flags() & std::ios_base::left);
  EXPECT_TRUE(os.flags() & std::ios_base::fixed);
}

}  // namespace
}  // namespace quorvex
