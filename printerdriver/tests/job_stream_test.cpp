/*
 * Feeds byte streams built from one well-formed page to a JobStreamGate and checks what it lets
 * through. The gate gets its input in pieces through take, which appends the passed bytes to out,
 * and it keeps its place in the stream between calls, so each stream needs a gate of its own. The
 * tests vary the page by cutting it, changing its quantity or putting a foreign frame after it.
 */
#include "portsentry/job_stream.h"

#include <gtest/gtest.h>

namespace portsentry {
namespace {

using Bytes = std::vector<uint8_t>;

// One page as the filter writes it, with a 2 x 1 image.
Bytes filterPage() {
    // A frame is 0x1B, a code, a four-byte length with the high byte first, a 0 and then that many
    // bytes: the quantity has length 2 and takes 9 bytes in all. The image frame differs: its
    // length is 0, and bytes 6 to 9 give the size of the data after its 11 bytes, here 2 x 1 x 3 =
    // 6. The page is 101 bytes, and the tests below depend on its offsets.
    Bytes b = {
        0x1B, 0x1E, 0, 0, 0, 12, 0, 1,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0,  // job
                                                                                        // header
        0x1B, 0xEE, 0, 0, 0, 2,  0, 0,    1,                                            // quantity
        0x1B, 0xE1, 0, 0, 0, 11, 0, 0,    4,    0x0C, 0,    0,    0, 0, 0, 2, 0, 1,  // parameters
        0x1B, 0x15, 0, 0, 0, 13, 0, 0,    0,    0,    0,    0x67, 0, 0, 0, 0, 0, 2, 0, 1,
        0x1B, 0xEA, 0, 0, 0, 0,  0, 0,    0,    6,    0,     // image frame
        9,    8,    7, 6, 5, 4,                              // its data
        0x1B, 0x23, 0, 0, 0, 4,  0, 0xFF, 0xFF, 0xFF, 0xFF,  // order
        0x1B, 0x0A, 0, 0, 0, 0,  0};                         // start print
    return b;
}

TEST(JobStreamGate, PassesTheFiltersFramesWholeInAnyPieces) {
    const Bytes page = filterPage();
    // The 101 bytes come singly, as twenty fives and a 1, as nine elevens and a 2, and all at
    // once, so that frames are split at different places.
    for (size_t piece : {size_t(1), size_t(5), size_t(11), page.size()}) {
        SCOPED_TRACE(piece);
        JobStreamGate gate;
        Bytes out;
        for (size_t at = 0; at < page.size(); at += piece) {
            const size_t before = out.size();
            ASSERT_TRUE(gate.take(page.data() + at, std::min(piece, page.size() - at), out));
            EXPECT_GE(out.size(), before);
        }
        EXPECT_EQ(out, page);
        EXPECT_TRUE(gate.atFrameEnd());
    }
}

// The sheets a stream asks for: each start print makes the copy quantity set before it.
TEST(JobStreamGate, CountsTheSheetsOfTheStartPrintsPassed) {
    Bytes threeCopies = filterPage();
    // The job header before it takes 19 bytes, and the quantity is in bytes 7 and 8 of its own
    // frame.
    threeCopies[19 + 8] = 3;  // the quantity's low byte
    const Bytes page = filterPage();
    Bytes two = page;
    two.insert(two.end(), threeCopies.begin(), threeCopies.end());
    struct Case {
        const char* name;
        Bytes stream;
        size_t cut;  // bytes given to the gate
        uint64_t sheets;
    } cases[] = {
        {"one page", page, page.size(), 1},
        {"a page of three copies", threeCopies, threeCopies.size(), 3},
        {"a page, then one of three copies", two, two.size(), 4},
        {"a page whose start print is not there yet", page, page.size() - 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobStreamGate gate;
        Bytes out;
        // Lacking its last byte, the start print adds no sheets, although the quantity before it
        // is complete. With two pages the second quantity replaces the first: 1 + 3 = 4.
        for (size_t at = 0; at < c.cut; ++at) ASSERT_TRUE(gate.take(&c.stream[at], 1, out));
        EXPECT_EQ(gate.sheets(), c.sheets);
    }
}

TEST(JobStreamGate, StopsBeforeTheFirstByteOfAFrameThatIsNotTheFilters) {
    const Bytes page = filterPage();
    struct Case {
        const char* name;
        // Set ribbon count and stop print are well formed and refused for their code. The wrong
        // quantity has a known code but length 3 instead of 2, the long length is 0x010C = 268
        // where the job header has 12, and the image claims 0x7F000000 bytes.
        Bytes frame;
    } cases[] = {
        {"set ribbon count", {0x1B, 0x24, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        {"firmware download", {0x1B, 0xFA, 0, 0, 0, 16, 0}},
        {"stop print", {0x1B, 0x1F, 0, 0, 0, 0, 0}},
        {"a quantity of a wrong length", {0x1B, 0xEE, 0, 0, 0, 3, 0, 0, 0, 1}},
        {"a frame with a long length", {0x1B, 0x1E, 0, 0, 1, 12, 0}},
        {"an image larger than a print", {0x1B, 0xEA, 0, 0, 0, 0, 0x7F, 0, 0, 0, 0}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = page;
        stream.insert(stream.end(), c.frame.begin(), c.frame.end());
        // A good page follows the bad frame, to show that the gate does not resume at the next
        // valid one.
        stream.insert(stream.end(), page.begin(), page.end());
        JobStreamGate gate;
        Bytes out;
        EXPECT_FALSE(gate.take(stream.data(), stream.size(), out));
        EXPECT_EQ(out, page) << "the page before is passed, nothing from the frame on";
        EXPECT_TRUE(gate.failed());
        EXPECT_NE(gate.problem().find("at byte " + std::to_string(page.size())), std::string::npos)
            << gate.problem();
    }
    // Byte 60 falls inside the fourth frame, which covers bytes 46 to 65. Nothing in it is wrong
    // so far, so take succeeds and only atFrameEnd shows that the rest is lacking.
    JobStreamGate cut;
    Bytes out;
    EXPECT_TRUE(cut.take(page.data(), 60, out));
    EXPECT_FALSE(cut.atFrameEnd()) << "a stream that ends inside a frame is not whole";
}

}  // namespace
}  // namespace portsentry
