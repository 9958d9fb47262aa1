// The filter as CUPS runs it: a program with the job's arguments, the PPD in the environment and
// a raster file written with the CUPS raster library.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rastertodune/filter_job.h"

namespace rastertodune {
namespace {

namespace fs = std::filesystem;

// Each test gets a directory of its own for the raster file and the program's two output streams.
// A test writes its input with raster(), starts the program through the shell with run() and
// checks the exit status and the captured text.
class FilterProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's files.
        m_dir = fs::temp_directory_path() /
                ("rastertodune-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes pages of w x h, pixel (x, y) a pattern of its own, as CUPS raster.
    fs::path raster(int w, int h, int pages, unsigned copies = 1) {
        // The name is fixed, so a second call within one test replaces the first file.
        const fs::path file = m_dir / "job.ras";
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        for (int p = 0; p < pages; ++p) {
            cups_page_header2_t h2{};
            h2.cupsWidth = unsigned(w);
            h2.cupsHeight = unsigned(h);
            h2.cupsBitsPerColor = 8;
            h2.cupsBitsPerPixel = 24;
            // Three bytes a pixel, chunked, without padding. This has to equal the size of the row
            // written below, because the library counts lines by this value.
            h2.cupsBytesPerLine = unsigned(w) * 3;
            h2.cupsColorSpace = CUPS_CSPACE_RGB;
            h2.cupsColorOrder = CUPS_ORDER_CHUNKED;
            h2.HWResolution[0] = h2.HWResolution[1] = 300;
            h2.NumCopies = copies;
            cupsRasterWriteHeader2(r, &h2);
            std::vector<uint8_t> row(size_t(w) * 3);
            for (int y = 0; y < h; ++y) {
                // Byte 10 of row 2 on the second page (p = 1) is 70 + 6 + 1 = 77. The Pages source
                // further down repeats this formula, and the two must change together.
                for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i * 7 + y * 3 + p) % 256);
                cupsRasterWritePixels(r, row.data(), unsigned(row.size()));
            }
        }
        // Closing the raster stream does not close the descriptor, which is why that follows
        // separately.
        cupsRasterClose(r);
        ::close(fd);
        return file;
    }

    struct Result {
        int status;
        std::string out, err;
    };
    // args goes to the shell as it stands, so the caller quotes each argument and may add a
    // redirection such as <'file'. Without a PPD, env -u also removes one inherited from the
    // environment of the test run.
    Result run(const std::string& args, bool withPpd = true) {
        const fs::path out = m_dir / "out", err = m_dir / "err";
        std::string cmd = withPpd ? "PPD='" RASTERTODUNE_PPD "' " : "env -u PPD ";
        cmd += "'" RASTERTODUNE_PROGRAM "' " + args + " >'" + out.string() + "' 2>'" +
               err.string() + "'";
        const int rc = std::system(cmd.c_str());
        // std::system returns a wait status, not an exit code; -1 stands for a shell that did not
        // end by exiting.
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
    }
    // Binary mode keeps the printer data byte for byte. A missing or empty file gives an empty
    // string.
    static std::string slurp(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    fs::path m_dir;
};

// Help goes to standard output with status 0, the usage error to standard error with status 1. The
// error text is compared whole, so no other log line may come with it.
TEST_F(FilterProgram, AnswersHelpAndRefusesAWrongArgumentCount) {
    Result help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("job-id user title copies options [file]"), std::string::npos);
    Result bad = run("1 user title");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Usage: rastertodune job-id user title copies options [file]\n");
}

TEST_F(FilterProgram, PrintsTheRasterFileWithThePpdsDefaultsAndTheJobsOptions) {
    const fs::path file = raster(1088, 766, 2);
    // The single quotes make both options one argument, the fifth, which the log shows as argv[5]
    // with two parsed options. Contrast is not among them.
    Result r = run("7 alice photo 1 'stpBrightness=2 PrintMode=true' '" + file.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each line is searched for on its own, so the order of the log does not matter.
    for (const char* line :
         {"DEBUG: argv[5]=stpBrightness=2 PrintMode=true\n", "DEBUG: cupsParseOptions=2\n",
          "DEBUG: stp_brightness(1)=2\n", "DEBUG: stp_contrast(2)=0\n",
          "DEBUG: high_quality(1)=1 val=true\n", "DEBUG: cupsWidth=1088\n",
          "DEBUG: HWResolution=[300][300]\n", "PAGE: 2 1\n", "INFO: Ready to print.\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;

    // The same pages through the filter's core in this process give the same bytes.
    struct Pages : RasterSource {
        // page is raised in readHeader before any row is read and so counts from 1, hence page - 1
        // in the pattern where raster() has p.
        int left = 2, w = 1088, h = 766, page = 0, row = 0;
        bool readHeader(PageHeader& hd) override {
            if (left-- == 0) return false;
            hd = {};
            hd.width = w, hd.height = h, hd.bytesPerLine = unsigned(w) * 3;
            row = 0;
            ++page;
            return true;
        }
        // The pattern restarts at i = 0 with every call, so it matches the file only if the caller
        // asks for one whole line, 3264 bytes, at a time.
        size_t readPixels(uint8_t* b, size_t n) override {
            if (row == h) return 0;
            for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 7 + row * 3 + page - 1) % 256);
            ++row;
            return n;
        }
    } pages;
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    std::FILE* err = std::fopen("/dev/null", "w");
    // Only the job's two options are set. The bytes can agree only if the remaining defaults here
    // print the same as those of the PPD.
    FilterOptions o;
    o.brightness = 2;
    o.printMode = true;
    volatile std::sig_atomic_t canceled = 0;
    ASSERT_EQ(runJob(pages, o, out, err, canceled), 0);
    // open_memstream brings data and size up to date on a flush or close, so the string is built
    // after this; the buffer then belongs to the caller and is freed below.
    std::fclose(out);
    std::fclose(err);
    const std::string expected(data, size);
    std::free(data);
    // EXPECT_TRUE with the two sizes keeps a failure from printing whole pages of binary data.
    EXPECT_TRUE(r.out == expected) << r.out.size() << " vs " << expected.size();
}

TEST_F(FilterProgram, WithoutPpdEveryOptionIsOffAndThePrintIsNormalQuality) {
    const fs::path file = raster(1832, 1228, 1, 0);
    Result r = run("7 alice photo 1 PrintMode=true '" + file.string() + "'", false);
    ASSERT_EQ(r.status, 0) << r.err;
    // Guards the reads of bytes 37 and 27 below.
    ASSERT_GT(r.out.size(), 46u);
    EXPECT_EQ(uint8_t(r.out[28 + 9]), 0x0C);
    EXPECT_EQ(uint8_t(r.out[19 + 8]), 0x01);  // copies 0 -> 1
    // PrintMode=true was on the command line, yet no quality line may be logged without a PPD.
    EXPECT_EQ(r.err.find("DEBUG: high_quality"), std::string::npos);
}

TEST_F(FilterProgram, ReadsStandardInputAndFailsOnAnEmptyStream) {
    const fs::path file = raster(1088, 766, 1);
    // The empty quotes keep the options argument in place, so the count is right and only the file
    // is left out.
    Result piped = run("7 alice photo 1 '' <'" + file.string() + "'");
    EXPECT_EQ(piped.status, 0) << piped.err;
    // The temporary stream creates the file and closes it at the end of the statement.
    std::ofstream(m_dir / "empty");
    Result empty = run("7 alice photo 1 '' <'" + (m_dir / "empty").string() + "'");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("ERROR: No pages found!\n"), std::string::npos);
}

}  // namespace
}  // namespace rastertodune
