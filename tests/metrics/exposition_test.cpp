/*
 * Builds one small set of gauge, counter and histogram families and checks how it renders as
 * Prometheus text and as OpenMetrics. Both rendering tests start from the same builder, so a
 * change to its samples shifts what either of them expects. Expected fragments are searched for
 * one by one: the order between fragments is left open, while the lines inside a fragment must be
 * adjacent. The last test picks a format from an Accept header and renders nothing.
 */
#include "host/metrics/exposition.h"

#include <gtest/gtest.h>

namespace zr::metrics {
namespace {

Exposition Sample() {
    Exposition e;
    e.Family("zr_packages", MetricType::kGauge, "Packages\nseen \\ here").Add({{"tag", "a \"b\"\\c\nd"}}, 2);
    e.Family("zr_rebuilds", MetricType::kCounter, "Rebuilds").Add({}, 3);
    HistogramData h;
    // Buckets are cumulative: 0.0004 gives le="0.0005" the count 1, the two 0.003 raise le="0.005"
    // to 3, and 20.0 lies above le="10", so it shows up in +Inf alone, as 4. The sum is 20.0064.
    for (double v : {0.0004, 0.003, 0.003, 20.0}) h.Observe(v);
    e.Family("zr_wait_seconds", MetricType::kHistogram, "Waits", "seconds").AddHistogram({{"class", "X"}}, h);
    return e;
}

TEST(Exposition, PrometheusTextNamesCountersByTheirSamplesAndEscapesLabelsAndHelp) {
    const std::string text = Sample().Render(Format::kPrometheusText);
    const char* expected[] = {
        "# HELP zr_packages Packages\\nseen \\\\ here\n# TYPE zr_packages gauge\n"
        "zr_packages{tag=\"a \\\"b\\\"\\\\c\\nd\"} 2\n",
        "# HELP zr_rebuilds_total Rebuilds\n# TYPE zr_rebuilds_total counter\nzr_rebuilds_total 3\n",
        "# TYPE zr_wait_seconds histogram\nzr_wait_seconds_bucket{class=\"X\",le=\"0.0005\"} 1\n",
        "zr_wait_seconds_bucket{class=\"X\",le=\"0.005\"} 3\n",
        "zr_wait_seconds_bucket{class=\"X\",le=\"10\"} 3\nzr_wait_seconds_bucket{class=\"X\",le=\"+Inf\"} 4\n"
        "zr_wait_seconds_sum{class=\"X\"} 20.0064\nzr_wait_seconds_count{class=\"X\"} 4\n",
    };
    for (const char* part : expected) {
        SCOPED_TRACE(part);
        EXPECT_NE(text.find(part), std::string::npos) << text;
    }
    // The wait family does carry a unit, so this shows that the text format drops it.
    EXPECT_EQ(text.find("# UNIT"), std::string::npos);
    EXPECT_EQ(text.find("# EOF"), std::string::npos);
}

TEST(Exposition, OpenMetricsNamesCounterFamiliesWithoutTotalAndEndsWithEof) {
    const std::string text = Sample().Render(Format::kOpenMetrics);
    const char* expected[] = {
        "# HELP zr_packages Packages\\nseen \\\\ here\n",
        "# TYPE zr_rebuilds counter\nzr_rebuilds_total 3\n",
        "# TYPE zr_wait_seconds histogram\n# UNIT zr_wait_seconds seconds\n",
    };
    for (const char* part : expected) {
        SCOPED_TRACE(part);
        EXPECT_NE(text.find(part), std::string::npos) << text;
    }
    // Has to stop the test: below six characters size() - 6 would wrap around and substr would
    // throw.
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
}

TEST(Exposition, FormatFollowsTheAcceptHeader) {
    EXPECT_EQ(FormatFromAccept("application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5"),
              Format::kOpenMetrics);
    EXPECT_EQ(FormatFromAccept("text/plain;version=0.0.4"), Format::kPrometheusText);
    EXPECT_EQ(FormatFromAccept(""), Format::kPrometheusText);
}

}  // namespace
}  // namespace zr::metrics
