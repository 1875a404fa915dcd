// SPDX-License-Identifier: MIT
// import and set --from on inputs of any size: endless ones (/dev/zero, a
// pipe that is never closed), a regular file past the limit.  The tool reads
// as it parses, so its peak resident size (wait4's ru_maxrss of the child)
// stays under a bound whatever the input's size, and an import with an error
// anywhere writes nothing.
#include "run_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using vorntest::describe;
using vorntest::runTool;
using vorntest::TempDir;
using vorntest::ToolOptions;
using vorntest::ToolRun;

namespace {

// A constant and one line of the largest value, far below the inputs the
// cases give (each at least four times as much).
constexpr long kBoundKiB = 64 * 1024;
constexpr size_t kMiB = size_t(1) << 20;

// Feeds a pipe that is the tool's standard input: `head`, then `body` over
// and over until `bodyBytes` of it were written (0: for ever), then `tail`
// and the body again for ever.  Writing ends when the tool has closed its end
// (EPIPE) and the tool ended.
class Feeder {
  public:
    Feeder(std::string head, std::string body, size_t bodyBytes, std::string tail) {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        readEnd_ = fds[0];
        thread_ = std::thread([=, this] {
            auto all = [&](const std::string &bytes) {
                for (size_t at = 0; at < bytes.size();) {
                    const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
                    if (n <= 0)
                        return false;
                    at += size_t(n);
                }
                written_ += bytes.size();
                return true;
            };
            bool open = all(head);
            for (size_t sent = 0; open && (bodyBytes == 0 || sent < bodyBytes); sent += body.size())
                open = all(body);
            open = open && all(tail);
            while (open)
                open = all(body);
            close(fds[1]);
        });
    }
    ~Feeder() {
        if (thread_.joinable())
            thread_.join();
    }
    // The read end, for ToolOptions::stdinFd (runTool closes it).
    int readEnd() const { return readEnd_; }
    size_t written() {
        thread_.join();
        return written_;
    }

  private:
    int readEnd_ = -1;
    std::atomic<size_t> written_{0};
    std::thread thread_;
};

std::string entryLines(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += "\"key" + std::to_string(i % 1000) + "\" = \"a value of some thirty bytes\"\n";
    return s;
}

ToolOptions options(const std::string &stdinPath) {
    ToolOptions o;
    o.stdinPath = stdinPath;
    return o;
}

void expectBounded(const ToolRun &r) {
    EXPECT_GT(r.maxRssKiB, 0);
    EXPECT_LT(r.maxRssKiB, kBoundKiB) << "peak resident size " << r.maxRssKiB << " KiB";
}

TEST(BoundedImport, DevZeroFailsAtTheFirstLine) {
    TempDir dir;
    const ToolRun r = runTool({"import", dir.file("p.ini")}, options("/dev/zero"));
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("line 1, column 1: the first line must be"), std::string::npos) << r.err;
    EXPECT_FALSE(vorntest::fileExists(dir.file("p.ini")));
    expectBounded(r);
}

// 256 MiB of good entries, then a line with an error, then more for ever:
// the whole text up to the error is read, the error named by its line, and
// nothing written.
TEST(BoundedImport, AnEndlessPipeWithAnErrorFarIn) {
    TempDir dir;
    const std::string body = entryLines(1000);
    const size_t bodyBytes = 256 * kMiB;
    Feeder feed("#vorncd-export 1\n[\"APP\"]\n", body, bodyBytes, "\"bad\" = hex:123\n");
    ToolOptions options;
    options.stdinFd = feed.readEnd();
    const ToolRun r = runTool({"import", dir.file("p.ini")}, options);
    const size_t lines = 2 + (bodyBytes + body.size() - 1) / body.size() * 1000 + 1;
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("line " + std::to_string(lines) + ", column 13: hex needs an even number"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_FALSE(vorntest::fileExists(dir.file("p.ini")));
    EXPECT_GE(feed.written(), bodyBytes);
    expectBounded(r);
}

// A regular file: a comment line of 64 MiB is skipped, 64 MiB of entries are
// stored, and a value line longer than any storable value takes is refused
// as such, with nothing written.
TEST(BoundedImport, FilesPastTheLimit) {
    TempDir dir;
    const std::string body = entryLines(1000);
    // Made in a scope of its own: the child's peak counts what the test
    // process held when it forked.
    {
        std::string good = "#vorncd-export 1\n#" + std::string(64 * kMiB, 'c') + "\n[\"APP\"]\n";
        while (good.size() < 128 * kMiB)
            good += body;
        vorntest::writeFile(dir.file("good.txt"), good);
    }
    ToolRun r = runTool({"import", dir.file("p.ini")}, options(dir.file("good.txt")));
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out.rfind("imported ", 0), 0u) << r.out;
    EXPECT_EQ(runTool({"get", dir.file("p.ini"), "APP", "key999"}).out,
              "\"a value of some thirty bytes\"\n");
    expectBounded(r);

    vorntest::writeFile(dir.file("long.txt"), "#vorncd-export 1\n[\"APP\"]\n\"k\" = hex:" +
                                                  std::string(128 * kMiB, '0') + "\n");
    r = runTool({"import", dir.file("q.ini")}, options(dir.file("long.txt")));
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("line 3, column "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the line is longer than"), std::string::npos) << r.err;
    EXPECT_FALSE(vorntest::fileExists(dir.file("q.ini")));
    expectBounded(r);
}

// set --from reads at most the limit and one byte: endless sources and a
// file one byte past the limit are refused with the limit named, a file at
// the limit is stored, and a directory is refused as cat(1) refuses it.
TEST(BoundedSet, SourcesPastTheLimit) {
    TempDir dir;
    const std::string p = dir.file("p.ini");
    vorntest::writeFile(dir.file("over"), std::string(kMiB + 1, 'x'));
    vorntest::writeFile(dir.file("at"), std::string(kMiB, 'x'));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        ToolOptions options;
        bool endlessPipe;
        const char *message;
    };
    const Case cases[] = {
        {"/dev/zero", {"--from", "/dev/zero"}, {}, false, "longer than 1048576 bytes"},
        {"endless pipe", {"--from", "-"}, {}, true, "standard input: longer than 1048576 bytes"},
        {"one byte over", {"--from", dir.file("over")}, {}, false, "longer than 1048576 bytes"},
        {"a directory", {"--from", dir.path()}, {}, false, "cannot be read: Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"set", p, "APP", "key"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolOptions options = c.options;
        std::unique_ptr<Feeder> feed;
        if (c.endlessPipe) {
            feed = std::make_unique<Feeder>("", std::string(4096, 'y'), 0, "");
            options.stdinFd = feed->readEnd();
        }
        const ToolRun r = runTool(args, options);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(vorntest::fileExists(p));
        expectBounded(r);
    }
    const ToolRun r = runTool({"set", p, "APP", "key", "--from", dir.file("at")});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(runTool({"get", p, "APP", "key", "--raw"}).out, std::string(kMiB, 'x'));
}

} // namespace
