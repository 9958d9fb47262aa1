// A job from the print system to the printer: a private cupsd (its own server root, a socket in
// it, the station's filter and backend in its own server-bin folder) prints a CUPS raster made
// with the CUPS raster library on an emulated QEL-Dune on USB port 1 served by this test.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qel/emulator/emulator.h"
#include "qel/testsupport/temp_station_root.h"
#include "rastertodune/filter_job.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits in real time, bounded, for a condition of programs this test does not drive.
template <class Pred>
bool within(int seconds, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

class CupsRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "cupsd runs backends as root only when it is root";
        if (!fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/lib/cups/daemon/cups-exec"))
            GTEST_SKIP() << "cups-daemon is not installed (scripts/install-deps.sh)";
        char tmpl[] = "/tmp/qel-cupsd-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::chmod(dir.c_str(), 0755);  // the filters run as lp
        for (const char* d :
             {"bin/backend", "bin/filter", "spool/tmp", "cache", "state", "log", "ppd"})
            fs::create_directories(dir / d);
        fs::create_directory_symlink("/usr/lib/cups/daemon", dir / "bin/daemon");
        fs::copy_file(QEL_CUPS_FILTER, dir / "bin/filter/rastertodune");
        fs::copy_file(QEL_CUPS_BACKEND, dir / "bin/backend/portsentry");
        ::chmod((dir / "bin/filter/rastertodune").c_str(), 0755);
        ::chmod((dir / "bin/backend/portsentry").c_str(), 0700);  // run as root
        socket = dir / "cups.sock";
        std::ofstream(dir / "cups-files.conf")
            << "RequestRoot " << (dir / "spool").string() << "\nTempDir "
            << (dir / "spool/tmp").string() << "\nCacheDir " << (dir / "cache").string()
            << "\nStateDir " << (dir / "state").string() << "\nServerBin " << (dir / "bin").string()
            << "\nServerRoot " << dir.string() << "\nDataDir /usr/share/cups\nAccessLog "
            << (dir / "log/access_log").string() << "\nErrorLog "
            << (dir / "log/error_log").string() << "\nPageLog " << (dir / "log/page_log").string()
            << "\nPrintcap " << (dir / "printcap").string()
            << "\nUser lp\nGroup lp\nSystemGroup root\nSetEnv QEL_STATION_ROOT "
            << root.path().string() << "\n";
        std::ofstream(dir / "cupsd.conf")
            << "LogLevel debug\nListen " << socket.string()
            << "\nBrowsing Off\nWebInterface No\nDefaultAuthType None"
            << "\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
               "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";

        emulator = std::make_unique<qel::emulator::Emulator>(qel::emulator::EmulatorOptions{});
        qel::emulator::PrinterConfig c;
        c.kind = 11;
        c.port = 1;
        c.printTimeMs = 300;
        c.recoveryTimeMs = 100;
        printer = &emulator->add(c);

        cupsd = ::fork();
        if (cupsd == 0) {
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir / "cupsd.conf").c_str(), "-s",
                    (dir / "cups-files.conf").c_str(), nullptr);
            ::_exit(127);
        }
        ASSERT_TRUE(within(30, [&] { return fs::exists(socket); })) << log();
    }

    void TearDown() override {
        if (cupsd > 0) {
            ::kill(cupsd, SIGTERM);
            ::waitpid(cupsd, nullptr, 0);
        }
        emulator.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    int run(const std::string& command) const {
        const std::string cmd = command + " >>'" + (dir / "log/commands").string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string log() const { return slurp(dir / "log/error_log"); }

    // A 1832 x 1228 page of a pattern, written with the CUPS raster library.
    fs::path raster() const {
        const fs::path file = dir / "page.ras";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
        cups_page_header2_t h{};
        h.cupsWidth = 1832;
        h.cupsHeight = 1228;
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = 24;
        h.cupsBytesPerLine = 1832 * 3;
        h.cupsColorSpace = CUPS_CSPACE_RGB;
        h.HWResolution[0] = h.HWResolution[1] = 300;
        h.PageSize[0] = 440;
        h.PageSize[1] = 295;
        h.NumCopies = 1;
        cupsRasterWriteHeader2(r, &h);
        std::vector<uint8_t> row(1832 * 3);
        for (int y = 0; y < 1228; ++y) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = uint8_t((i / 3 + y * 2 + i % 3 * 80) % 256);
            cupsRasterWritePixels(r, row.data(), unsigned(row.size()));
        }
        cupsRasterClose(r);
        ::close(fd);
        return file;
    }

    // What the filter makes of the page, in this process: the printer image as packed R, G, B.
    static std::vector<uint8_t> expectedPicture(const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
        struct Source : rastertodune::RasterSource {
            cups_raster_t* r;
            bool readHeader(rastertodune::PageHeader& p) override {
                cups_page_header2_t h;
                if (!cupsRasterReadHeader2(r, &h)) return false;
                p = {};
                p.numCopies = h.NumCopies;
                p.width = int(h.cupsWidth);
                p.height = int(h.cupsHeight);
                p.bytesPerLine = h.cupsBytesPerLine;
                return true;
            }
            size_t readPixels(uint8_t* b, size_t n) override {
                return cupsRasterReadPixels(r, b, unsigned(n));
            }
        } source;
        source.r = r;
        char* data = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&data, &size);
        std::FILE* err = std::fopen("/dev/null", "w");
        volatile std::sig_atomic_t canceled = 0;
        rastertodune::runJob(source, {}, out, err, canceled);
        std::fclose(out);
        std::fclose(err);
        cupsRasterClose(r);
        ::close(fd);
        const size_t plane = size_t(1832) * 1228;
        const uint8_t* planes = reinterpret_cast<uint8_t*>(data) + 19 + 9 + 18 + 20 + 11;
        std::vector<uint8_t> rgb(plane * 3);
        for (size_t i = 0; i < plane; ++i) {
            rgb[3 * i] = planes[2 * plane + i];
            rgb[3 * i + 1] = planes[plane + i];
            rgb[3 * i + 2] = planes[i];
        }
        std::free(data);
        return rgb;
    }

    qel::test::TempStationRoot root;
    fs::path dir, socket;
    pid_t cupsd = -1;
    std::unique_ptr<qel::emulator::Emulator> emulator;
    qel::emulator::EmulatedPrinter* printer = nullptr;
};

TEST_F(CupsRoad, APrintSystemJobWaitsOutPaperEndAndPrintsTheFiltersPlanes) {
    const std::string h = "-h '" + socket.string() + "'";
    ASSERT_EQ(run("lpadmin " + h + " -p dune -v portsentry:/USB001 -P '" QEL_CUPS_PPD "' -E"), 0)
        << slurp(dir / "log/commands") << log();
    const fs::path page = raster();
    printer->setFault(qel::emulator::Fault::PaperEnd, true);
    ASSERT_EQ(run("lp " + h + " -d dune '" + page.string() + "'"), 0)
        << slurp(dir / "log/commands");

    // The job waits at the printer, and the print system hears why.
    ASSERT_TRUE(within(60, [&] {
        return log().find("STATE: +media-empty-warning") != std::string::npos;
    })) << log();
    EXPECT_TRUE(printer->prints().empty());

    printer->setFault(qel::emulator::Fault::PaperEnd, false);
    ASSERT_TRUE(within(120, [&] { return !printer->prints().empty(); })) << log();
    printer->waitForOutput();
    ASSERT_TRUE(within(60, [&] {
        return log().find("[Job 1] Job completed") != std::string::npos;
    })) << log();
    const auto prints = printer->prints();
    ASSERT_EQ(prints.size(), 1u);
    ASSERT_TRUE(prints[0].rgb);
    EXPECT_EQ(prints[0].width, 1832);
    EXPECT_EQ(prints[0].height, 1228);
    EXPECT_TRUE(*prints[0].rgb == expectedPicture(page)) << "the print is the filter's planes";
}

}  // namespace
