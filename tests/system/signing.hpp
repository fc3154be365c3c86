#pragma once

#include "core/fd_io.hpp"
#include "core/temporary_file.hpp"
#include "support/child_process.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace varnello::testing {

inline std::string read_whole(std::filesystem::path const& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_whole(std::filesystem::path const& path, std::string const& bytes) {
    std::ofstream{path, std::ios::binary} << bytes;
}

// A package downloaded into a new file beside `target`.
inline core::TemporaryFile package_file(std::filesystem::path const& target, std::string const& bytes) {
    auto file = core::TemporaryFile::beside(target.string(), "update");
    if (!file || !core::write_all(file->fd(), bytes))
        throw std::runtime_error{"can't write the package file"};
    return std::move(*file);
}

// What a release's signature says of it.
inline std::string release_comment(std::string const& version) {
    return "varnello " + version + " linux-x86_64";
}

// A key pair made by the minisign program in its own folder.
class SigningKey {
public:
    explicit SigningKey(std::filesystem::path folder) : folder_{std::move(folder)} {
        std::filesystem::create_directories(folder_);
        minisign({"-G", "-W", "-p", pub().string(), "-s", secret().string()});
    }

    // The public key as the build takes it: base64 of the key file.
    std::string public_key_base64() const {
        return run_child({"/usr/bin/base64", "-w0", pub().string()}, "").out;
    }

    // The text of a signature file for `bytes` with the trusted comment a release carries; `legacy`
    // makes a plain Ed25519 signature instead of a prehashed one.
    std::string sign(std::string const& bytes, bool legacy = false,
                     std::string const& trusted_comment = release_comment("0.3.6")) const {
        auto const file = folder_ / "package";
        write_whole(file, bytes);
        std::vector<std::string> args{"-S",
                                      "-s",
                                      secret().string(),
                                      "-m",
                                      file.string(),
                                      "-x",
                                      (folder_ / "package.minisig").string(),
                                      "-t",
                                      trusted_comment};
        if (legacy)
            args.push_back("-l");
        minisign(args);
        return read_whole(folder_ / "package.minisig");
    }

private:
    std::filesystem::path pub() const { return folder_ / "key.pub"; }
    std::filesystem::path secret() const { return folder_ / "key.sec"; }

    static void minisign(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/minisign");
        if (run_child(args, "").exit_code != 0)
            throw std::runtime_error{"minisign failed"};
    }

    std::filesystem::path folder_;
};

} // namespace varnello::testing
