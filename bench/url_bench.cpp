// Parses the same 10,000 URLs with our parser, GLib's g_uri_parse and libcurl's curl_url_set.
//
// Fairness: every library gets the same inputs, and relative inputs (about one in seven) are
// resolved against the same base by each: parse_url(input, &base), g_uri_parse_relative(base, ...)
// and, for libcurl, a copy of a parsed base handle (curl_url_dup) that the input is set on, since
// curl resolves a relative URL against the handle's current one. Absolute inputs reuse one CURLU.
// GLib parses with G_URI_FLAGS_PARSE_RELAXED, the mode closest to a browser's leniency; libcurl with
// CURLU_NON_SUPPORT_SCHEME so that it accepts every scheme. Neither of them maps IDN hosts or removes
// dot segments while parsing; our parser does both. The "_absolute" runs leave out the relative
// inputs for a like-for-like parse of absolute URLs.
#include "net/url.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using varnello::net::parse_url;
using varnello::net::Url;

constexpr char base_text[] = "https://www.example.com/docs/guide/intro.html?lang=en";

struct Input {
    std::string text;
    bool relative;
};

// Up to 300 absolute, successful inputs from the WPT data, when it is there.
std::vector<std::string> wpt_inputs() {
    // A missing or malformed data file gives an empty list, never an error. make_inputs then fills
    // the whole set with generated URLs.
    std::vector<std::string> inputs;
    std::ifstream file{VARNELLO_TESTDATA_DIR "/wpt-url/urltestdata.json"};
    if (!file)
        return inputs;
    // With exceptions switched off, a syntax error comes back as a discarded value, which the next
    // check turns into the empty list.
    auto const data = nlohmann::json::parse(file, nullptr, false);
    if (data.is_discarded())
        return inputs;
    for (auto const& test : data) {
        // The order of these checks matters. The array also holds plain strings as section notes,
        // so is_object comes first, and "protocol" is read only once "failure" has been ruled out.
        // The "http" prefix lets https in too.
        if (test.is_object() && test["base"].is_null() && !test.value("failure", false) &&
            test["protocol"].get<std::string>().starts_with("http") && inputs.size() < 300)
            inputs.push_back(test["input"]);
    }
    return inputs;
}

// Puts the WPT inputs first and fills up with generated ones to 10,000, so the mix depends on
// whether the data file was found.
std::vector<Input> make_inputs() {
    // The fixed seed and the plain remainder, instead of a library distribution, give the same
    // draws on every run and with every standard library. Adding or reordering a draw changes all
    // later URLs.
    std::mt19937 random{42};
    auto pick = [&](auto const& list) { return std::string{list[random() % std::size(list)]}; };
    char const* const words[] = {"news", "shop",   "docs",   "api",  "blog",
                                 "img",  "static", "search", "user", "v2"};
    char const* const tlds[] = {"com", "org", "net", "de", "co.uk", "io"};
    char const* const idn[] = {"bücher", "münchen", "例え", "пример", "naïve", "straße", "δοκιμή", "café"};
    char const* const relative[] = {
        "../img/logo.png", "/search?q=url+parser",     "?page=2",    "#section-3", "chapter2.html",
        "./a/b/../c",      "//cdn.example.net/lib.js", "../../x?y#z"};

    // The limit itself is never drawn: number(256) gives 0 to 255, which keeps each IPv4 part
    // below valid.
    auto number = [&](unsigned limit) { return std::to_string(random() % limit); };
    // Built with append: GCC 12 warns wrongly (-Wrestrict) on long operator+ chains.
    auto cat = [](std::initializer_list<std::string_view> parts) {
        // The views point into temporary strings made by pick and number. Those live until the
        // caller's full expression ends, so the text must be copied out here. The callers' braces
        // also fix the order of the draws from left to right.
        std::string text;
        for (auto part : parts)
            text.append(part);
        return text;
    };

    std::vector<Input> inputs;
    for (auto const& text : wpt_inputs())
        inputs.push_back({text, false});
    while (inputs.size() < 10000) {
        // Twenty equal shares: 10 for https names, 2 for IPv4 with a port, 1 for IPv6, 2 for IDN
        // hosts, 2 for URLs with a user and password, and the remaining 3 for relative inputs.
        unsigned const kind = random() % 20;
        std::string url;
        if (kind < 10) {
            url = cat({"https://", pick(words), ".", pick(words), number(1000), ".", pick(tlds)});
            // The depth is drawn once, so a path has 0 to 3 segments.
            for (unsigned depth = random() % 4; depth > 0; --depth)
                url.append("/").append(pick(words));
            if (random() % 2)
                url.append(cat({"?id=", number(100000), "&sort=", pick(words)}));
            if (random() % 5 == 0)
                url.append("#").append(pick(words));
        } else if (kind < 12) {
            // The port lies between 1024 and 61023, below the limit of 65535.
            url = cat({"http://192.168.", number(256), ".", number(256), ":",
                       std::to_string(1024 + random() % 60000), "/", pick(words)});
        } else if (kind < 13) {
            // At most four decimal digits, such as 4821, which also read as one valid hexadecimal
            // group.
            url = cat({"http://[2001:db8::", number(9999), "]/", pick(words)});
        } else if (kind < 15) {
            url = cat({"https://", pick(idn), ".", pick(tlds), "/", pick(words), "?q=", pick(words)});
        } else if (kind < 17) {
            url =
                cat({"https://user:secret@", pick(words), ".example.com:8443/", pick(words), "/index.html"});
        } else {
            // Relative inputs are pushed here with their flag set, so the loop must skip the
            // shared push below, which marks its input as absolute.
            inputs.push_back({pick(relative), true});
            continue;
        }
        inputs.push_back({std::move(url), false});
    }
    return inputs;
}

std::vector<Input> const& all_inputs() {
    // Built once, on first use. The benchmarks call this while passing arguments, before their
    // timed loops start, and all share the one list.
    static std::vector<Input> const inputs = make_inputs();
    return inputs;
}

std::vector<Input> const& absolute_inputs() {
    // Filtered from the shared list, so these are the same URLs in the same order as in the mixed
    // runs.
    static std::vector<Input> const inputs = [] {
        std::vector<Input> absolute;
        for (auto const& input : all_inputs())
            if (!input.relative)
                absolute.push_back(input);
        return absolute;
    }();
    return inputs;
}

void report(benchmark::State& state, std::size_t count, std::size_t failures) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    // The rate is inverted to give time per URL. With 10,000 inputs and 2 ms a pass, the rate is
    // 5,000,000 a second and its inverse 2e-7 seconds, or 200 ns.
    state.counters["ns_per_url"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["failures"] = static_cast<double>(failures);
}

void run_ours(benchmark::State& state, std::vector<Input> const& inputs) {
    auto const base = parse_url(base_text);
    std::size_t failures = 0;
    for (auto _ : state) {
        // Reset on each pass, so the reported number is the failures of one pass and not a sum
        // that grows with the iterations.
        failures = 0;
        for (auto const& input : inputs) {
            // The base is parsed once, outside the timing, and must outlive the loop because
            // relative inputs get a pointer to it. The result is destroyed inside the loop, so
            // freeing it is timed too.
            auto url = parse_url(input.text, input.relative ? &*base : nullptr);
            failures += !url;
            benchmark::DoNotOptimize(url);
        }
    }
    report(state, inputs.size(), failures);
}

void run_glib(benchmark::State& state, std::vector<Input> const& inputs) {
    constexpr auto flags = G_URI_FLAGS_PARSE_RELAXED;
    GUri* base = g_uri_parse(base_text, flags, nullptr);
    std::size_t failures = 0;
    for (auto _ : state) {
        failures = 0;
        for (auto const& input : inputs) {
            GUri* uri = input.relative ? g_uri_parse_relative(base, input.text.c_str(), flags, nullptr)
                                       : g_uri_parse(input.text.c_str(), flags, nullptr);
            failures += uri == nullptr;
            benchmark::DoNotOptimize(uri);
            // A failed parse gives null, which must not be passed to g_uri_unref. Releasing inside
            // the loop matches the other two runs, which also pay for their clean-up.
            if (uri != nullptr)
                g_uri_unref(uri);
        }
    }
    g_uri_unref(base);
    report(state, inputs.size(), failures);
}

void run_curl(benchmark::State& state, std::vector<Input> const& inputs) {
    constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME;
    CURLU* base = curl_url();
    curl_url_set(base, CURLUPART_URL, base_text, flags);
    CURLU* handle = curl_url();
    std::size_t failures = 0;
    for (auto _ : state) {
        failures = 0;
        for (auto const& input : inputs) {
            if (input.relative) {
                // Setting a URL changes the handle. Without a fresh copy, each relative input
                // would resolve against the previous result instead of the base.
                CURLU* resolved = curl_url_dup(base);
                failures += curl_url_set(resolved, CURLUPART_URL, input.text.c_str(), flags) != CURLUE_OK;
                curl_url_cleanup(resolved);
            } else {
                failures += curl_url_set(handle, CURLUPART_URL, input.text.c_str(), flags) != CURLUE_OK;
            }
            // The result stays inside the handle, so there is no value to pass to DoNotOptimize.
            // This makes the compiler treat the memory written as used.
            benchmark::ClobberMemory();
        }
    }
    curl_url_cleanup(handle);
    curl_url_cleanup(base);
    report(state, inputs.size(), failures);
}

void BM_ours_mixed(benchmark::State& state) {
    run_ours(state, all_inputs());
}
void BM_glib_mixed(benchmark::State& state) {
    run_glib(state, all_inputs());
}
void BM_curl_mixed(benchmark::State& state) {
    run_curl(state, all_inputs());
}
void BM_ours_absolute(benchmark::State& state) {
    run_ours(state, absolute_inputs());
}
void BM_glib_absolute(benchmark::State& state) {
    run_glib(state, absolute_inputs());
}
void BM_curl_absolute(benchmark::State& state) {
    run_curl(state, absolute_inputs());
}

// One iteration is a pass over the whole list, hence milliseconds here and the separate counter
// for a single URL.
BENCHMARK(BM_ours_mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glib_mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl_mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_absolute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glib_absolute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl_absolute)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
