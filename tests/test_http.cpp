// Reading an input from a web server on this machine: nginx over http and
// https for what a server answers when all is well, the tests' own server
// for its faults.
#include "http_source.h"
#include "test_util.h"
#include "web_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using testutil::TempDir;

namespace {

// The requests stay on this machine whatever proxy the environment names.
const bool kNoProxy = ::setenv("no_proxy", "127.0.0.1", 1) == 0;

// Reads all of `source` in pieces of `piece` bytes, announced first, on
// `threads` threads each taking every threads-th piece; "" or the failure.
std::string read_all(HttpSource &source, std::vector<uint8_t> &bytes, uint64_t piece, unsigned threads = 1) {
    std::vector<ByteRange> ranges;
    for (uint64_t at = 0; at < source.size(); at += piece) ranges.push_back({at, std::min(piece, source.size() - at)});
    source.will_read(ranges);
    bytes.assign(source.size(), 0);
    std::vector<int> ok(threads, 1);
    std::vector<std::thread> team;
    for (unsigned t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            for (size_t i = t; i < ranges.size(); i += threads)
                ok[t] &= source.read_at(ranges[i].offset, bytes.data() + ranges[i].offset, ranges[i].length);
        });
    for (std::thread &t : team) t.join();
    for (int o : ok)
        if (!o) return source.failure().empty() ? "ended early" : source.failure();
    return "";
}

std::string data_or_skip() {
    const std::string data = testutil::shared_testdata();
    return data.empty() ? "" : data + "/laz";
}

}  // namespace

TEST(HttpUrl, PrintsNoCredentialsAndNamesTheOutputsFromThePath) {
    const struct {
        const char *url, *printed, *name;
    } cases[] = {
        {"https://host/tiles/tile7.copc.laz", "https://host/tiles/tile7.copc.laz", "tile7.copc.laz"},
        {"http://ann:s3cret@host:8080/a/b.las", "http://host:8080/a/b.las", "b.las"},
        {"https://host/t.laz?X-Sig=abc&k=v&flag&e=", "https://host/t.laz?X-Sig=***&k=***&***&e=", "t.laz"},
        {"HTTPS://u@host/d/t.laz#frag", "HTTPS://host/d/t.laz#frag", "t.laz"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(is_http_url(c.url));
        EXPECT_EQ(printable_url(c.url), c.printed);
        EXPECT_EQ(url_file_name(c.url), c.name);
    }
    EXPECT_FALSE(is_http_url("file:///tmp/a.las"));
    EXPECT_FALSE(is_http_url("ftp://host/a.las"));
}

// Every byte as the file holds it, over http and https, in pieces that touch
// (merged into fewer requests) and on several threads.
TEST(HttpSource, ReadsTheFilesBytes) {
    const std::string data = data_or_skip();
    if (data.empty()) GTEST_SKIP() << "../shared/testdata is absent";
    testutil::WebServer server(data);
    if (!server.ok()) GTEST_SKIP() << server.why();
    ASSERT_EQ(::setenv("CURL_CA_BUNDLE", server.certificate().c_str(), 1), 0);
    for (const char *name : {"1815.laz", "lone-star.copc.laz"})
        for (bool tls : {false, true})
            for (unsigned threads : {1u, 3u}) {
                std::string why;
                auto source = HttpSource::open(tls ? server.https(name) : server.http(name), why);
                ASSERT_TRUE(source) << why;
                std::vector<uint8_t> bytes;
                EXPECT_EQ(read_all(*source, bytes, 100000, threads), "");
                EXPECT_EQ(bytes, testutil::read_file(data + "/" + name)) << name;
                // The first request, then requests of up to 8 MiB.
                EXPECT_LE(source->requests(), 1 + source->size() / (8 << 20) + 1) << name;
                EXPECT_FALSE(source->read_at(source->size() - 1, bytes.data(), 2));
                EXPECT_EQ(source->failure(), "");
            }
    ::unsetenv("CURL_CA_BUNDLE");
    std::string why;
    EXPECT_FALSE(HttpSource::open(server.https("1815.laz"), why));
    EXPECT_NE(why.find("the server's certificate cannot be verified"), std::string::npos) << why;
}

// Only the ranges announced and read are asked for, those that touch as one.
TEST(HttpSource, AsksForTheRangesAnnounced) {
    const std::string data = data_or_skip();
    if (data.empty()) GTEST_SKIP() << "../shared/testdata is absent";
    testutil::WebServer server(data);
    if (!server.ok()) GTEST_SKIP() << server.why();
    std::string why;
    auto source = HttpSource::open(server.http("lone-star.copc.laz"), why);
    ASSERT_TRUE(source) << why;
    source->will_read({{100000, 1000}, {101000, 5000}, {300000, 70000}});
    std::vector<uint8_t> b(70000);
    EXPECT_TRUE(source->read_at(100000, b.data(), 6000));
    EXPECT_TRUE(source->read_at(300000, b.data(), 70000));
    EXPECT_EQ(server.log(3),
              "/lone-star.copc.laz bytes=0-16383 206 16384\n"
              "/lone-star.copc.laz bytes=100000-105999 206 6000\n"
              "/lone-star.copc.laz bytes=300000-369999 206 70000\n");
}

// What each fault of a server gives: "" when the run is still whole.
TEST(HttpSource, RetriesTransientFaultsAndRefusesTheRest) {
    const std::string data = data_or_skip();
    if (data.empty()) GTEST_SKIP() << "../shared/testdata is absent";
    testutil::FaultServer server(data + "/lone-star.copc.laz");
    ASSERT_TRUE(server.ok());
    const struct {
        const char *mode, *failure;
    } cases[] = {
        {"ok", ""},
        {"drop-once", ""},
        {"503-once", ""},
        {"to-ok", ""},
        {"drop-always", "the connection broke off (5 tries)"},
        {"503-always", "the server answers 503 Service Unavailable (5 tries)"},
        {"whole", "the server answers a range request with the whole file"},
        {"wrong-range", "the server's Content-Range does not match the range asked for"},
        {"short", "the server sends 16383 bytes for a range of 16384"},
        {"401", "the server answers 401 Unauthorized"},
        {"403", "the server answers 403 Forbidden"},
        {"404", "the server answers 404 Not Found"},
        {"etag-change", "the file changed on the server during the run (its ETag)"},
        {"to-file", "the server redirects to a URL that is neither http nor https"},
    };
    const std::vector<uint8_t> local = testutil::read_file(data + "/lone-star.copc.laz");
    for (const auto &c : cases) {
        std::string why;
        auto source = HttpSource::open(server.url(c.mode, "lone-star.copc.laz"), why);
        std::vector<uint8_t> bytes;
        if (source) why = read_all(*source, bytes, 100000);
        EXPECT_EQ(why, c.failure) << c.mode;
        if (why.empty()) {
            EXPECT_EQ(bytes, local) << c.mode;
        }
    }
}
