/*
 * Turns collected numbers into the text that a metrics scraper reads. A caller creates families
 * through Exposition::Family and adds samples to them; Render then has each family write its
 * header lines and samples into one string. The format changes the header lines and the ending,
 * while sample lines come out alike in both. Histograms are stored as separate counts per bucket
 * and summed up only when written.
 */
#include "host/metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace zr::metrics {
namespace {

// NaN and the infinities come first because the formats have their own spellings for them. Whole
// numbers below 1e15 print as integers, so 3.0 gives 3; the limit also keeps the cast in range.
// Other values take the shortest form that reads back the same, such as 0.025, whatever the
// locale.
void AppendNumber(double value, std::string* out) {
    if (std::isnan(value)) {
        *out += "NaN";
    } else if (std::isinf(value)) {
        *out += value > 0 ? "+Inf" : "-Inf";
    } else if (value == std::floor(value) && std::fabs(value) < 1e15) {
        *out += std::to_string(static_cast<long long>(value));
    } else {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
        out->append(buffer, result.ptr);
    }
}

// Label values escape backslash, double quote and line feed; HELP texts backslash and line feed
// (OpenMetrics also the double quote).
void AppendEscaped(std::string_view text, bool quote, std::string* out) {
    // No byte of a multi-byte UTF-8 character equals one of these ASCII characters, so going byte
    // by byte splits nothing.
    for (char c : text) {
        if (c == '\\') {
            *out += "\\\\";
        } else if (c == '\n') {
            *out += "\\n";
        } else if (c == '"' && quote) {
            *out += "\\\"";
        } else {
            *out += c;
        }
    }
}

// extra is the le label of a histogram bucket, written after the stored labels. With neither, the
// braces are left out.
void AppendLabels(const Labels& labels, const std::pair<std::string, std::string>* extra, std::string* out) {
    if (labels.empty() && extra == nullptr) return;
    *out += '{';
    bool first = true;
    const auto one = [&](const std::pair<std::string, std::string>& label) {
        if (!first) *out += ',';
        first = false;
        *out += label.first;
        *out += "=\"";
        AppendEscaped(label.second, true, out);
        *out += '"';
    };
    for (const auto& label : labels) one(label);
    if (extra != nullptr) one(*extra);
    *out += '}';
}

void AppendSample(const std::string& name, const char* suffix, const Labels& labels,
                  const std::pair<std::string, std::string>* extra, double value, std::string* out) {
    *out += name;
    *out += suffix;
    AppendLabels(labels, extra, out);
    *out += ' ';
    AppendNumber(value, out);
    *out += '\n';
}

}  // namespace

Format FormatFromAccept(std::string_view accept) {
    return accept.find("application/openmetrics-text") != std::string_view::npos ? Format::kOpenMetrics
                                                                                 : Format::kPrometheusText;
}

const char* ContentType(Format format) {
    return format == Format::kOpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                          : "text/plain; version=0.0.4; charset=utf-8";
}

const std::vector<double>& LatencyBuckets() {
    // Must stay ascending: Observe stops at the first bound that fits, and Write sums in this
    // order.
    static const std::vector<double> buckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                             0.1,    0.25,  0.5,    1,     2.5,  5,     10};
    return buckets;
}

void HistogramData::Observe(double value) {
    const std::vector<double>& bounds = LatencyBuckets();
    // Sized at the first observation, with one slot beyond the bounds for larger values.
    if (counts.empty()) counts.assign(bounds.size() + 1, 0);
    // Bounds are inclusive: 0.003 passes 0.0005, 0.001 and 0.0025 and lands in slot 3, as does
    // 0.005 itself. 12 exceeds all 14 bounds and lands in slot 14.
    std::size_t bucket = 0;
    while (bucket < bounds.size() && value > bounds[bucket]) ++bucket;
    ++counts[bucket];
    sum += value;
    ++count;
}

MetricFamily::MetricFamily(std::string name, MetricType type, std::string help, std::string unit)
    : name_(std::move(name)), type_(type), help_(std::move(help)), unit_(std::move(unit)) {}

void MetricFamily::Add(Labels labels, double value) {
    samples_.push_back(Sample{std::move(labels), value, {}});
}

void MetricFamily::AddHistogram(Labels labels, const HistogramData& data) {
    // Stores a copy, so later observations don't change what is rendered.
    samples_.push_back(Sample{std::move(labels), 0, data});
}

void MetricFamily::Write(Format format, std::string* out) const {
    const bool open_metrics = format == Format::kOpenMetrics;
    // The Prometheus text format names a counter's family after its samples.
    const std::string family = type_ == MetricType::kCounter && !open_metrics ? name_ + "_total" : name_;
    *out += "# HELP " + family + ' ';
    AppendEscaped(help_, open_metrics, out);
    *out += '\n';
    const char* type = type_ == MetricType::kGauge     ? "gauge"
                       : type_ == MetricType::kCounter ? "counter"
                                                       : "histogram";
    *out += "# TYPE " + family + ' ' + type + '\n';
    if (open_metrics && !unit_.empty()) *out += "# UNIT " + family + ' ' + unit_ + '\n';
    for (const Sample& sample : samples_) {
        if (type_ != MetricType::kHistogram) {
            AppendSample(name_, type_ == MetricType::kCounter ? "_total" : "", sample.labels, nullptr,
                         sample.value, out);
            continue;
        }
        const std::vector<double>& bounds = LatencyBuckets();
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i <= bounds.size(); ++i) {
            // A histogram without observations has no counts, and this test lets its buckets print
            // as 0. Stored counts of 2, 0, 1 are written as 2, 2, 3.
            if (i < sample.histogram.counts.size()) cumulative += sample.histogram.counts[i];
            std::string bound;
            // The pass after the last bound writes +Inf, whose total equals _count because Observe
            // raises both.
            AppendNumber(i < bounds.size() ? bounds[i] : INFINITY, &bound);
            const std::pair<std::string, std::string> le{"le", bound};
            AppendSample(name_, "_bucket", sample.labels, &le, static_cast<double>(cumulative), out);
        }
        AppendSample(name_, "_sum", sample.labels, nullptr, sample.histogram.sum, out);
        AppendSample(name_, "_count", sample.labels, nullptr, static_cast<double>(sample.histogram.count),
                     out);
    }
}

MetricFamily& Exposition::Family(std::string name, MetricType type, std::string help, std::string unit) {
    // Nothing merges families by name, so create each name once per exposition; a second call
    // would write its header lines again.
    families_.emplace_back(std::move(name), type, std::move(help), std::move(unit));
    return families_.back();
}

std::string Exposition::Render(Format format) const {
    std::string out;
    for (const MetricFamily& family : families_) family.Write(format, &out);
    // OpenMetrics requires this last line, which shows a scraper that the text is complete.
    if (format == Format::kOpenMetrics) out += "# EOF\n";
    return out;
}

}  // namespace zr::metrics
