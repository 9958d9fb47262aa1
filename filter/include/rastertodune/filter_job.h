// The job of the raster filter rastertodune: the job options, and the road of every page from
// its raster header to the printer's command stream.
//
// The core knows nothing of CUPS: the program (src/main.cpp) gives it the page headers and pixel
// rows of the raster stream through RasterSource, the option texts through OptionLookup, and
// the two streams. Every byte the printer gets goes to `out`; the message lines of the printing
// system ("DEBUG: ", "INFO: ", "ERROR: ", "PAGE: ") go to `err`.
//
// Cancel: `canceled` is the flag the SIGTERM handler sets. The loops test it before each page
// and before each row; a page cut short by it sends neither its image nor its start print, and
// no further page is begun.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "rastertodune/image_steps.h"

namespace rastertodune {

// The job options, read once at the start.
struct FilterOptions {
    int brightness = 0, contrast = 0, saturation = 0, resize = 0, sharpness = 0;
    int red = 0, green = 0, blue = 0;
    bool directMap = false, monochrome = false, printMode = false;
};

// The value texts of one option name, or null where the source has none.
struct OptionLookup {
    std::function<const char*(const char* name)> commandLine;  // the job's options argument
    std::function<const char*(const char* name)> ppdDefault;   // the PPD option's default choice
};

// Reads the options in their fixed order, with one "DEBUG: " line each that says where the value
// came from (1 command line, 2 PPD default, 3 neither: 0 / false). An integer is read from the
// leading digits of its text (as strtol reads them; a text without digits is 0) and held within
// the choices of the PPD (heldInPpdRanges); a flag is true only for the text "true". Without a PPD
// (ppdOpened false) every option is 0 and every flag false, and nothing is printed.
FilterOptions readOptions(const OptionLookup& lookup, bool ppdOpened, std::FILE* err);

// The options with every integer held within the PPD's choices: brightness, contrast,
// saturation and the colour balance -10..10, resize -20..20, sharpness -3..5 (5 is "Off").
FilterOptions heldInPpdRanges(FilterOptions options);

// The page header fields that drive the output, and the lines that describe the whole header.
struct PageHeader {
    unsigned numCopies = 1;
    int width = 0, height = 0;  // cupsWidth, cupsHeight
    unsigned bytesPerLine = 0;
    unsigned bitsPerColor = 8;
    bool rgb = true;                      // cupsColorSpace is RGB (or sRGB)
    unsigned pageSize[2] = {0, 0};        // PageSize: the paper chosen for the job, in points
    std::vector<std::string> debugLines;  // "MediaClass=...", one per field, without "DEBUG: "
};

class RasterSource {
  public:
    virtual ~RasterSource() = default;
    virtual bool readHeader(PageHeader& header) = 0;
    // Reads up to `length` bytes of the page's pixels; 0 at the end of the data.
    virtual size_t readPixels(uint8_t* buffer, size_t length) = 0;
};

// The print sizes of the QEL-Dune that a page may have.
bool isPrinterSize(int width, int height);

// Where a page goes on the printer. A page of a print size goes as it is. A page the raster
// maker fitted inside the chosen paper (its picture's own shape) goes on the smallest print size
// of the chosen paper's width that holds it, centred on white, turned a quarter turn (its top to
// the left) where only the turned size holds it or the turned size is the smaller; a page up to
// 2 dots off a print size (rounding) is stretched to that size; a page larger than every print
// size is reduced to fit the chosen paper's print size (the largest of its width when the paper
// is not one of the printer's). A single picture never goes on the 6 x 8 sheet of two 6 x 4.
struct PagePlacement {
    int width = 0, height = 0;  // the print size, as the printer gets it
    bool turned = false;        // the page lies turned on it
    bool asIs = true;           // the page is that size: its rows are the print's rows
    // The box the page is drawn into, in the print size's frame before the turn (turned: a
    // frame of height x width).
    int x = 0, y = 0, boxWidth = 0, boxHeight = 0;
};
PagePlacement placePage(int width, int height, const unsigned pageSizePoints[2]);

// Whether the page's height makes the print high quality for the rest of the job.
bool forcesHighQuality(int height);

// The four page commands: job header, quantity, print parameters, print parameters 2.
void StartPage(std::FILE* out, const PageHeader& header, bool highQuality);
// The image command and the printer image (w x h x 3 bytes) in one write.
void OutputLine(std::FILE* out, const PageHeader& header, const uint8_t* planes);
// The order number (01 for a page printed as one image of two, else 00) and the start print;
// flushes the output.
void EndPage(std::FILE* out, bool twoImage);

// The two-image test of a 1832 x 2492 page (w x 3 bytes a row): a white upper half moves the
// lower half up and gives flag 0; otherwise the flag is 1 when the lower half has anything that
// is not white, else 0. Pages of another height give 1.
int twoImageTest(uint8_t* image, int w, int h);

struct JobHooks {
    SmearOptions smear;  // tests see the density filter without its dither
    // Called when a page's rows have been read, before its image steps (tests raise the cancel
    // flag here to stand for a SIGTERM during the reading).
    std::function<void(int page)> afterPixels;
};

// Runs the whole job; the filter's exit status: 0 after at least one page, else 1.
int runJob(RasterSource& source, const FilterOptions& options, std::FILE* out, std::FILE* err,
           volatile std::sig_atomic_t& canceled, const JobHooks& hooks = {});

}  // namespace rastertodune
