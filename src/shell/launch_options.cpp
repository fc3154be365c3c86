/*
 * Sorts a command line into options, files and links in one pass from left to right. Help, version
 * and a misused developer option end the pass at once, so the earliest of them decides. Nothing is
 * printed here: texts go back to the caller with the exit status.
 */
#include "shell/launch_options.hpp"

#include "core/build_config.hpp"
#include "net/url.hpp"

#include <string_view>

namespace varnello::shell {

namespace {

constexpr std::string_view Usage = R"(Usage: varnello [FILE...] [varnello://LINK]

Opens the Varnello window. Files named on the command line are offered to the site's page, and
a varnello:// link opens its page in the window. When Varnello is already running, its window
comes forward and takes them instead.

  -h, --help     show this text and exit
      --version  show the version and exit
)";

constexpr std::string_view DeveloperUsage = R"(
For a site's developers (not in the released program):
      --site-origin URL    show the site at URL (http or https, no path) in place of the build's;
                           such a run has its own instance and folders and checks for no updates
      --start-path PATH    the path the window opens first (default /app)
      --update-origin URL  where a run of another site checks for updates
      --automation         let WebDriver drive the window (webkit2gtk-driver)
)";

std::string usage(bool developer_options) {
    std::string text{Usage};
    if (developer_options)
        text += DeveloperUsage;
    return text;
}

// A short usage: the full text is one --help away.
std::string short_usage(std::string_view what) {
    return "varnello: " + std::string{what} +
           "\nUsage: varnello [OPTION...] [FILE...] [varnello://LINK]\nTry 'varnello --help' for more.\n";
}

LaunchExit refuse(std::string_view what) {
    return {2, "", short_usage(what)};
}

// An origin of a page: http or https, a host, and nothing after it.
std::optional<std::string> origin_of(std::string const& text) {
    auto const url = net::parse_url(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https"))
        return std::nullopt;
    std::string origin{url->origin()};
    std::string_view href = url->href();
    if (href.ends_with('/'))
        href.remove_suffix(1);
    if (href != origin)
        return std::nullopt;
    return origin;
}

} // namespace

std::variant<LaunchOptions, LaunchExit> read_launch_options(std::span<std::string const> args,
                                                            bool developer_options) {
    LaunchOptions options;
    // The program path is kept as the first entry, and the loop below therefore starts at 1.
    if (!args.empty())
        options.args.push_back(args.front());
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string const& arg = args[i];
        // A lone "-" and an empty string count as plain arguments, as does everything after "--".
        if (options_end || arg.empty() || arg.front() != '-' || arg == "-") {
            options.args.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
            return LaunchExit{0, usage(developer_options), ""};
        if (arg == "--version")
            return LaunchExit{0, std::string{core::ProductName} + " " + std::string{core::Version} + "\n",
                              ""};
        // Without developer options, "--start-path /app" makes the option unknown and leaves
        // "/app" to be read as a file on the next turn, since no value is consumed.
        bool const takes_value = arg == "--site-origin" || arg == "--start-path" || arg == "--update-origin";
        if (!developer_options || (!takes_value && arg != "--automation")) {
            options.unknown.push_back(arg);
            options.args.push_back(arg);
            continue;
        }
        if (arg == "--automation") {
            options.automation = true;
            continue;
        }
        if (i + 1 == args.size())
            return refuse(arg + " needs a value");
        // Steps over the value so that the loop doesn't read it as an argument. It is taken
        // whatever it looks like: "--start-path --help" is refused for its missing slash and shows
        // no help.
        std::string const& value = args[++i];
        if (arg == "--start-path") {
            // Two leading slashes would name a host in a URL reference, not a path.
            if (!value.starts_with('/') || value.starts_with("//"))
                return refuse("--start-path takes a path that starts with one /");
            options.start_path = value;
            continue;
        }
        // Both remaining options take an origin; when one is repeated, the last value stands.
        auto const origin = origin_of(value);
        if (!origin)
            return refuse(arg + " takes an http or https origin such as https://localhost:5173");
        (arg == "--site-origin" ? options.site_origin : options.update_origin) = *origin;
    }
    return options;
}

std::string unknown_option_text(std::string_view option) {
    return short_usage("unknown option " + std::string{option});
}

} // namespace varnello::shell
