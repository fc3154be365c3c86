// The headless driver downloads a large file and is killed at random moments; each new start resumes
// from the sidecar, and the file that finally lands is the source, byte for byte.
#include "core/json.hpp"
#include "support/driver_session.hpp"
#include "support/storage_server.hpp"
#include "support/temp_dir.hpp"
#include "transfer/parts_note.hpp"
#include "transfer/piece_geometry.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

#include <gtest/gtest.h>

namespace varnello::transfer {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t Size = 256 * MiB;

// The callback adds its data between init and final, block by block, so neither caller has to hold
// 256 MiB in memory. The unique_ptr frees the context even when the callback throws.
std::string hex_sha256(std::function<void(EVP_MD_CTX*)> const& feed) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    feed(ctx.get());
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    // Room for two digits and the terminating NUL. The zero padding matters: bytes 0x0a 0x01 must
    // give "0a01", not "a1".
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string sha256_of_file(std::filesystem::path const& path) {
    return hex_sha256([&](EVP_MD_CTX* ctx) {
        std::ifstream in{path, std::ios::binary};
        std::string buffer(MiB, '\0');
        // A read that meets the end of the file fails although it has delivered bytes; gcount()
        // lets that short last block through, and the next read delivers nothing and ends the
        // loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
    });
}

std::string sha256_of_source(std::uint64_t size) {
    return hex_sha256([&](EVP_MD_CTX* ctx) {
        std::string buffer;
        // The step is the length the body has just given the buffer, so the loop ends exactly at
        // size: 2.5 MiB would go in as blocks of 1, 1 and 0.5 MiB.
        for (std::uint64_t at = 0; at < size; at += buffer.size()) {
            buffer.resize(std::min(MiB, size - at));
            for (std::size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = testing::generated_byte(at + i);
            EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
        }
    });
}

// The command's answer, as opposed to events and window actions.
bool is_answer(core::Json const& line) {
    return line.contains("ok") || line.contains("err");
}

// The pieces the sidecar lists must hold the source's bytes: a killed run never records a piece
// before its bytes are written.
void expect_recorded_pieces_are_right(std::filesystem::path const& partial,
                                      std::filesystem::path const& sidecar) {
    auto const note = read_parts_note(sidecar);
    // Without a note no piece is claimed as done, so there is nothing to hold against the source.
    if (!note)
        return;
    auto const geometry = piece_geometry(Size);
    std::ifstream in{partial, std::ios::binary};
    std::string piece;
    for (auto const index : note->done) {
        piece.resize(geometry.length(index));
        in.seekg(static_cast<std::streamoff>(geometry.start(index)));
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // A sample is enough here, since the hash at the end of the test covers the whole file.
        // The stride is 3 short of 4096, so successive samples fall at offsets 0, 4093, 4090 of
        // their 4096-byte blocks rather than at the same one.
        for (std::size_t i = 0; i < piece.size(); i += 4093)
            ASSERT_EQ(piece[i], testing::generated_byte(geometry.start(index) + i)) << "piece " << index;
    }
}

TEST(CrashAndResume, KilledFiveTimesThenFinishedTheFileIsTheSource) {
    testing::TempDir dir;
    std::filesystem::path const root = dir.path() / "root";
    std::filesystem::path const data = dir.path() / "data";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(data / "app.varnello.desktop");
    std::ofstream{data / "app.varnello.desktop/state.json"} << R"({"downloadDir":")" << root.string()
                                                            << "\"}";

    testing::StorageServer::Options options;
    options.keep_bodies = false;
    testing::StorageServer server{options};
    // The download folder must lie inside the home to be accepted (see DownloadRootTest), so HOME
    // is the parent of root.
    std::vector<std::string> const env{"HOME=" + dir.path().string()};
    // All six runs send this same request: the same "rel" leads each new driver to the partial
    // file and sidecar the killed one left behind.
    core::Json const request{
        {"id", 1},
        {"cmd", "vn_get"},
        {"args",
         {{"key", "crash"},
          // Paced, so that no run can finish between two progress events on a fast machine.
          {"url", server.url("/gen/" + std::to_string(Size) + "?fault=slow:8")},
          {"rel", "big.bin"},
          {"size", Size},
          {"conns", 8}}}};

    // Seeded afresh, so the kill points differ from one execution to the next; the line printed
    // after each kill tells where it fell.
    std::mt19937_64 random{std::random_device{}()};
    for (int kill = 1; kill <= 5; ++kill) {
        testing::DriverSession driver{{}, data, env};
        driver.send(core::to_text(request));
        driver.end_input(); // the driver ends once the command has answered
        // Kill once this run has added a random share of what is still missing.
        std::optional<std::uint64_t> first;
        std::uint64_t target = 0;
        while (auto json = driver.next()) {
            ASSERT_FALSE(is_answer(*json)) << core::to_text(*json); // the download must not end yet
            if (json->value("event", "") != "vn-progress")
                continue;
            std::uint64_t const bytes = (*json)["payload"]["parts"].value("crash", std::uint64_t{0});
            if (!first) {
                first = bytes;
                // The first count reported is this run's baseline. From 0 bytes the target lies
                // between 1 byte and about 85.3 MiB, a third of 256 MiB; from 64 MiB it lies at
                // most 64 MiB further on. The 1 keeps the target above the baseline, so the first
                // event can't cause the kill, and the third leaves work for the runs that follow.
                target = bytes + 1 + random() % ((Size - bytes) / 3);
            }
            if (bytes >= target)
                break;
        }
        driver.kill();
        std::printf("[ crash    ] kill %d at about %llu MiB on disk\n", kill,
                    static_cast<unsigned long long>(target / MiB));
        // Checked before the next driver starts, while the files are still as the kill left them.
        expect_recorded_pieces_are_right(root / "big.bin.vnpart", root / "big.bin.vnparts.json");
        ASSERT_FALSE(std::filesystem::exists(root / "big.bin"));
    }

    testing::DriverSession last{{}, data, env};
    last.send(core::to_text(request));
    last.end_input();
    std::optional<core::Json> answer;
    // Reads on to the end of the output, so the driver has finished by the time the files are
    // examined.
    while (auto json = last.next())
        if (is_answer(*json))
            answer = json;
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->contains("ok")) << core::to_text(*answer);
    EXPECT_EQ((*answer)["ok"]["path"], (root / "big.bin").string());
    EXPECT_EQ(sha256_of_file(root / "big.bin"), sha256_of_source(Size));
    EXPECT_FALSE(std::filesystem::exists(root / "big.bin.vnpart"));
    EXPECT_FALSE(std::filesystem::exists(root / "big.bin.vnparts.json"));

    // Counts the bodies sent to all six runs. Bytes a killed run received but had not recorded may
    // be fetched again, so the ratio is printed for a reader and not asserted.
    std::uint64_t const fetched = server.get_body_bytes_sent();
    std::printf("[ crash    ] bytes fetched in all: %llu for a file of %llu (%.2fx)\n",
                static_cast<unsigned long long>(fetched), static_cast<unsigned long long>(Size),
                static_cast<double>(fetched) / static_cast<double>(Size));
}

} // namespace
} // namespace varnello::transfer
