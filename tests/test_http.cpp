// The real program reading its input from a web server on this machine:
// nginx over http and https for what a server answers when all is well, the
// tests' own server for its faults. A URL must give what the file gives.
#include "http_source.h"
#include "las_writer.h"
#include "laz_writer.h"
#include "test_util.h"
#include "web_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using testutil::RunResult;
using testutil::TempDir;

namespace {

const char *const kOutputs[] = {".shp", ".shx", ".dbf", ".prj"};

// The requests stay on this machine whatever proxy the environment names.
std::vector<std::string> environment(const std::string &threads, const std::string &bundle = "") {
    std::vector<std::string> env = {"no_proxy=127.0.0.1", "TESSALINE_THREADS=" + threads};
    if (!bundle.empty()) env.push_back("CURL_CA_BUNDLE=" + bundle);
    return env;
}

RunResult run(const std::vector<std::string> &args, const std::string &cwd, const std::vector<std::string> &env) {
    return testutil::run(testutil::tessaline_exe(), args, cwd, false, env);
}

// The console without the lines that name the input, the elapsed time and
// the fetched line.
std::string console(const std::string &out) {
    std::istringstream in(out);
    std::string kept, line;
    while (std::getline(in, line)) {
        const size_t elapsed = line.find("Elapsed time ");
        if (elapsed != std::string::npos) line = line.substr(0, elapsed);
        if (line.rfind("Input LAS file:", 0) == 0 || line.rfind("Fetched ", 0) == 0) continue;
        kept += line + "\n";
    }
    return kept;
}

// `rel` of the shared data converted from the disk in `local` (linked there
// under its own name) with `args`.
RunResult convert_local(const TempDir &local, const std::string &data, const std::string &rel,
                        std::vector<std::string> args, const std::string &threads) {
    const std::string name = rel.substr(rel.rfind('/') + 1);
    EXPECT_EQ(::symlink((data + "/" + rel).c_str(), (local / name).c_str()), 0);
    args.push_back(name);
    return run(args, local.path(), environment(threads));
}

void expect_same_outputs(const TempDir &a, const TempDir &b, const std::string &stem) {
    for (const char *ext : kOutputs) {
        ASSERT_EQ(testutil::exists(a / (stem + ext)), testutil::exists(b / (stem + ext))) << stem << ext;
        if (testutil::exists(a / (stem + ext))) {
            EXPECT_EQ(testutil::read_file(a / (stem + ext)), testutil::read_file(b / (stem + ext))) << stem << ext;
        }
    }
}

// "Fetched N MB of the file's M MB in K requests": N and M.
bool fetched(const std::string &out, double &n, double &m) {
    const size_t at = out.find("\nFetched ");
    return at != std::string::npos && std::sscanf(out.c_str() + at, "\nFetched %lf MB of the file's %lf MB", &n, &m) == 2;
}

template <typename T>
T at(const std::vector<uint8_t> &b, size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

struct Range {
    uint64_t first, end;
};

// The COPC file's chunks whose octree cells meet the area, from its info
// record and its hierarchy (one page), in file order, touching ones merged;
// `chunks_end` where the last chunk of all ends.
std::vector<Range> chunks_meeting(const std::vector<uint8_t> &b, const double area[4], uint64_t &chunks_end) {
    const size_t info = at<uint16_t>(b, 94) + 54;  // the info record follows the header, the first record
    const double cx = at<double>(b, info), cy = at<double>(b, info + 8), half = at<double>(b, info + 24);
    const uint64_t page = at<uint64_t>(b, info + 40), page_bytes = at<uint64_t>(b, info + 48);
    std::vector<Range> meeting;
    chunks_end = 0;
    for (uint64_t e = page; e < page + page_bytes; e += 32) {
        const int32_t d = at<int32_t>(b, e), x = at<int32_t>(b, e + 4), y = at<int32_t>(b, e + 8);
        const uint64_t offset = at<uint64_t>(b, e + 16);
        const int32_t bytes = at<int32_t>(b, e + 24), points = at<int32_t>(b, e + 28);
        EXPECT_GE(points, 0) << "one hierarchy page";
        if (points <= 0) continue;
        chunks_end = std::max(chunks_end, offset + bytes);
        const double side = 2 * half / std::ldexp(1.0, d), x0 = cx - half + x * side, y0 = cy - half + y * side;
        if (x0 > area[2] || x0 + side < area[0] || y0 > area[3] || y0 + side < area[1]) continue;
        meeting.push_back({offset, offset + static_cast<uint64_t>(bytes)});
    }
    std::sort(meeting.begin(), meeting.end(), [](const Range &l, const Range &r) { return l.first < r.first; });
    std::vector<Range> merged;
    for (const Range &r : meeting)
        if (!merged.empty() && merged.back().end == r.first)
            merged.back().end = r.end;
        else
            merged.push_back(r);
    return merged;
}

// The ranges of the log's requests, in their order.
std::vector<Range> requested(const std::string &log) {
    std::vector<Range> ranges;
    std::istringstream in(log);
    std::string line;
    unsigned long long a, b;
    while (std::getline(in, line)) {
        const size_t at = line.find(" bytes=");
        if (at != std::string::npos && std::sscanf(line.c_str() + at, " bytes=%llu-%llu", &a, &b) == 2)
            ranges.push_back({a, b + 1});
    }
    return ranges;
}

// An area of lone-star.copc.laz that meets some of its cells and not others.
const char kArea[] = "515371.85,4918344.44,515378.33,4918352.59";
const double kAreaValues[4] = {515371.85, 4918344.44, 515378.33, 4918352.59};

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

// The same outputs, console (but for the input's name and the fetched line)
// and status as the file on the disk.
TEST(WebInput, ConvertsAsTheLocalFile) {
    const std::string data = testutil::shared_testdata();
    if (data.empty()) GTEST_SKIP() << "../shared/testdata is absent";
    testutil::WebServer server(data);
    if (!server.ok()) GTEST_SKIP() << server.why();
    const struct {
        const char *rel;
        bool extent, tls;
        const char *threads, *output;  // "": the outputs named from the input
    } cases[] = {
        {"autzen_trim.las", false, false, "1", ""},          // LAS 1.2
        {"test1_4.las", false, true, "2", "o.shp"},          // LAS 1.4
        {"laz/autzen_trim.laz", false, false, "1", ""},      // point-wise chunks
        {"laz/autzen_trim.laz", false, true, "2", ""},
        {"laz/pdrf6-1.4.laz", false, false, "2", ""},        // layered chunks
        {"laz/lone-star.copc.laz", false, false, "2", ""},   // COPC, whole
        {"laz/lone-star.copc.laz", true, true, "1", ""},     // and an area of it
        {"laz/lone-star.copc.laz", true, false, "2", "o.shp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.rel) + " threads " + c.threads + (c.tls ? " https" : " http"));
        TempDir local, web;
        std::vector<std::string> args;
        if (c.extent) args = {"--extent", kArea};
        if (*c.output != '\0') args.insert(args.end(), {"--output", c.output});
        const RunResult want = convert_local(local, data, c.rel, args, c.threads);
        ASSERT_EQ(want.status, 0) << want.out;
        // Credentials and a query: sent, never shown.
        const std::string url = (c.tls ? server.https(c.rel) : server.http(c.rel));
        args.push_back(url.substr(0, url.find("//") + 2) + "ann:s3cret@" + url.substr(url.find("//") + 2) +
                       "?sig=s3cret");
        const RunResult got = run(args, web.path(), environment(c.threads, server.certificate()));
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(console(got.out), console(want.out));
        EXPECT_NE(got.out.find("Input LAS file:    " + url + "?sig=***\n"), std::string::npos) << got.out;
        EXPECT_EQ(got.out.find("s3cret"), std::string::npos);
        double n = 0, m = 0;
        EXPECT_TRUE(fetched(got.out, n, m)) << got.out;
        EXPECT_LE(n, c.extent ? m / 2 : m + 0.01);
        const std::string rel = c.rel, name = *c.output != '\0' ? c.output : rel.substr(rel.rfind('/') + 1);
        expect_same_outputs(local, web, name.substr(0, name.size() - 4));
        EXPECT_TRUE(testutil::exists(web / (name.substr(0, name.size() - 4) + ".shp")));
    }
}

// A COPC file with --extent: the start of the file (header and records, one
// request that may reach into the first chunk), the records at its end (chunk
// table, hierarchy; one request of the last 16 KiB, which may reach back into
// the last chunks), and the chunks whose cells meet the area, those that
// touch in one request; nothing else.
TEST(WebInput, CopcExtentFetchesOnlyTheChunksThatMeetIt) {
    const std::string data = testutil::shared_testdata();
    if (data.empty()) GTEST_SKIP() << "../shared/testdata is absent";
    testutil::WebServer server(data);
    if (!server.ok()) GTEST_SKIP() << server.why();
    TempDir web;
    const RunResult got = run({"--extent", kArea, server.http("laz/lone-star.copc.laz")}, web.path(), environment("2"));
    ASSERT_EQ(got.status, 0) << got.out;
    uint64_t chunks_end = 0;
    const auto file = testutil::read_file(data + "/laz/lone-star.copc.laz");
    const std::vector<Range> meeting = chunks_meeting(file, kAreaValues, chunks_end);
    ASSERT_FALSE(meeting.empty());
    std::vector<Range> chunk_requests;
    for (const Range &r : requested(server.log(4)))
        if (!(r.first == 0 && r.end <= 16384) && !(r.end == file.size() && r.end - r.first <= 16384) &&
            r.first < chunks_end)
            chunk_requests.push_back(r);
    ASSERT_EQ(chunk_requests.size(), meeting.size()) << server.log(4);
    for (size_t i = 0; i < meeting.size(); ++i) {
        // The first chunk may have come in part with the header's request.
        EXPECT_TRUE(chunk_requests[i].first == meeting[i].first || (i == 0 && chunk_requests[i].first < 16384));
        EXPECT_EQ(chunk_requests[i].end, meeting[i].end);
    }
}

// Each fault of a server: a transient one tried again gives the file's
// outputs; any other ends the run with one line and status 255.
TEST(WebInput, FaultsAreTriedAgainOrRefusedWithTheirReason) {
    const std::string data = testutil::shared_testdata();
    if (data.empty()) GTEST_SKIP() << "../shared/testdata is absent";
    const std::string file = "laz/lone-star.copc.laz";
    testutil::FaultServer server(data + "/" + file);
    ASSERT_TRUE(server.ok());
    TempDir local;
    ASSERT_EQ(convert_local(local, data, file, {}, "2").status, 0);
    const struct {
        const char *mode, *name, *reason;  // "": converts
    } cases[] = {
        {"drop-once", "lone-star.copc.laz", ""},  // the connection dropped in the middle of a chunk
        {"stall-once", "lone-star.copc.laz", ""},  // given up after a second without a byte, then tried again
        {"503-once", "lone-star.copc.laz", ""},
        {"429-once", "lone-star.copc.laz", ""},  // tried again after the second its Retry-After asks
        {"to-ok", "lone-star.copc.laz", ""},
        {"drop-always", "lone-star.copc.laz", "the connection broke off (5 tries)"},
        {"503-always", "lone-star.copc.laz", "the server answers 503 Service Unavailable (5 tries)"},
        {"whole", "lone-star.copc.laz", "the server answers a range request with the whole file"},
        {"wrong-range", "lone-star.copc.laz", "the server's Content-Range does not match the range asked for"},
        {"short", "lone-star.copc.laz", "the server sends 16383 bytes for a range of 16384"},
        {"401", "lone-star.copc.laz", "the server answers 401 Unauthorized"},
        {"403", "lone-star.copc.laz", "the server answers 403 Forbidden"},
        {"404", "lone-star.copc.laz", "the server answers 404 Not Found"},
        {"etag-change", "lone-star.copc.laz", "the file changed on the server during the run (its ETag)"},
        {"to-file", "lone-star.copc.laz", "the server redirects to a URL that is neither http nor https"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir web;
        const std::string url = server.url(c.mode, c.name);
        std::vector<std::string> env = environment("2");
        env.push_back("TESSALINE_STALL_SECONDS=1");
        const RunResult got = run({url}, web.path(), env);
        if (*c.reason == '\0') {
            EXPECT_EQ(got.status, 0) << got.out;
            expect_same_outputs(local, web, "lone-star.copc");
        } else {
            EXPECT_EQ(got.status, 255);
            EXPECT_NE(got.out.find("\nCannot read " + url + ": " + c.reason + "\n"), std::string::npos) << got.out;
            EXPECT_EQ(got.out.find("Elapsed time"), std::string::npos);
        }
    }
    // Names that are no LAS file's, and a certificate that cannot be verified.
    TempDir web;
    const std::string txt = server.url("ok", "lone-star.txt");
    RunResult got = run({txt}, web.path(), environment("1"));
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.out, "\nThe path of " + txt + " does not end in .las or .laz\n" + txt + " is not a valid LAS file\n");
    testutil::WebServer nginx(data);
    if (!nginx.ok()) return;
    got = run({nginx.https(file)}, web.path(), environment("1"));
    EXPECT_EQ(got.status, 255);
    EXPECT_NE(got.out.find("\nCannot read " + nginx.https(file) + ": the server's certificate cannot be verified: "),
              std::string::npos)
        << got.out;
}

// URLs among several inputs: a tile that the area does not meet is fetched
// no further than its header's request; the output holds the points of the
// others, exactly as their files on the disk give them.
TEST(WebInput, SeveralInputsFetchOnlyTheTilesTheAreaMeets) {
    TempDir root, local, web;
    const auto at = [](int dx) {
        return [dx](uint64_t i) {
            lastest::Point p = lastest::varied_point(i);
            p.x = static_cast<int32_t>(i % 50) * 10 + dx;
            p.y = static_cast<int32_t>(i / 50 % 50) * 10;
            return p;
        };
    };
    lastest::write_las(root / "near.las", lastest::options_for_type(8), 4000, at(0));
    lastest::write_las(root / "far.las", lastest::options_for_type(8), 4000, at(100000));
    laztest::write_laz(root / "mid.laz", lastest::options_for_type(8), 9000, at(50), 2000);
    laztest::write_laz(root / "far.laz", lastest::options_for_type(8), 9000, at(-100000), 2000);
    for (const char *n : {"near.las", "far.las", "mid.laz", "far.laz"})
        ::symlink((root / n).c_str(), (local / n).c_str());
    testutil::WebServer server(root.path());
    if (!server.ok()) GTEST_SKIP() << server.why();
    const std::vector<std::string> options = {"--extent", "0,0,2,2", "--output", "m.shp"};
    std::vector<std::string> args = {"near.las", "far.las", "mid.laz", "far.laz"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult want = run(args, local.path(), environment("2"));
    ASSERT_EQ(want.status, 0) << want.out;
    args = {server.http("near.las"), server.http("far.las"), server.http("mid.laz"), server.http("far.laz")};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult got = run(args, web.path(), environment("2"));
    ASSERT_EQ(got.status, 0) << got.out;
    for (const char *far : {"far.las", "far.laz"})
        EXPECT_NE(got.out.find(server.http(far) + ": away from the area, not read\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find(server.http("mid.laz") + ": "), std::string::npos) << got.out;
    expect_same_outputs(local, web, "m");
    const std::string log = server.log(6);
    std::istringstream lines(log);
    std::string line;
    int far_requests = 0;
    while (std::getline(lines, line)) {
        if (line.find("/far.la") == std::string::npos) continue;
        ++far_requests;
        const std::vector<Range> r = requested(line);
        ASSERT_EQ(r.size(), 1u) << line;
        EXPECT_EQ(r[0].first, 0u) << line;
        EXPECT_LE(r[0].end, 16384u) << line;
    }
    EXPECT_EQ(far_requests, 2) << log;
}
