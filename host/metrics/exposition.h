// Metrics as Prometheus scrapes them: families of samples with HELP, TYPE and UNIT, written in the
// Prometheus text format (0.0.4) or in OpenMetrics (1.0.0) when the scraper asks for it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr::metrics {

enum class Format { kPrometheusText, kOpenMetrics };

// OpenMetrics when the Accept header names it, the Prometheus text format otherwise.
Format FormatFromAccept(std::string_view accept);
const char* ContentType(Format format);

using Labels = std::vector<std::pair<std::string, std::string>>;

// Upper bounds of histogram buckets (seconds), shared by every latency histogram.
const std::vector<double>& LatencyBuckets();

struct HistogramData {
    std::vector<std::uint64_t> counts;  // per bucket of LatencyBuckets(), not cumulative; +Inf last
    double sum = 0;
    std::uint64_t count = 0;

    void Observe(double value);
};

enum class MetricType { kGauge, kCounter, kHistogram };

class MetricFamily {
  public:
    // `name` is the family's name; a counter's samples add "_total" to it. A non-empty unit
    // ("bytes", "seconds", "hertz") must end the name.
    MetricFamily(std::string name, MetricType type, std::string help, std::string unit);

    void Add(Labels labels, double value);  // gauge or counter
    void AddHistogram(Labels labels, const HistogramData& data);

    const std::string& Name() const { return name_; }
    void Write(Format format, std::string* out) const;

  private:
    struct Sample {
        Labels labels;
        double value = 0;
        HistogramData histogram;
    };
    std::string name_;
    MetricType type_;
    std::string help_;
    std::string unit_;
    std::vector<Sample> samples_;
};

class Exposition {
  public:
    // A new family; its samples are written in the order added, families in the order created.
    MetricFamily& Family(std::string name, MetricType type, std::string help, std::string unit = "");
    std::string Render(Format format) const;

  private:
    std::deque<MetricFamily> families_;  // stable references for Family()
};

}  // namespace zr::metrics
