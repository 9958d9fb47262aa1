/*
 * Fake formats that keep a journal stand behind the reader and writer engines here, so the tests
 * can see which format calls an engine makes and when. A reader passes its description down the
 * chain and then moves rows through the writer's band buffer, in the order StartBandChain,
 * ExecuteBandChain, EndBandChain. The same file checks the reference-counted pixel buffer, the
 * image built on a type and byte size, and the engine that writes frames into such an image.
 */
#include "qorofile/qoro_engine_io.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "fake_formats.h"
#include "qorofile/qoro_image.h"
#include "qorofile/qoro_shared_buffer.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"
#include "test_util.h"

namespace qoro::test {
namespace {

// A minimal attribute whose kind string the tests look for after a copy. Clone returns a separate
// object, so a copy can be told from its original by address.
class MarkTag : public CQoroImageTag {
  public:
    const char* GetKind() const override { return "RAW"; }
    CQoroImageTag* Clone() const override { return new MarkTag(*this); }
};

TEST(QoroEngineReader, SetInputReadsTheHeaderOnceAndGivesTheSameDescriptionAfter) {
    std::vector<std::string> journal;
    CQoroEngineReader reader(std::make_unique<FakeFormatReader>(5, 3, true, &journal));
    EXPECT_EQ(reader.GetKind(), kQoroEngineReader);
    EXPECT_STREQ(reader.GetName(), "CQoroEngineReader");
    EXPECT_TRUE(reader.IsBandCapable());
    EXPECT_EQ(CodeOf([&] { reader.SetInput(nullptr); }), kQoroErrNullPointer);

    CQoroImageInfo first;
    reader.SetInput(&first);
    EXPECT_TRUE(reader.IsPrepared());
    // A reader starts the chain, so it has no input type. The writer further down is the mirror
    // case, with an unknown output type.
    EXPECT_EQ(reader.GetInType(), kQoroTypeUnknown);
    EXPECT_EQ(reader.GetOutType(), kQoroTypeRgb8);
    // 5 x 3 pixels of 3 bytes give 45.
    EXPECT_EQ(reader.GetOutputSize(), 45u);

    CQoroImageInfo second;
    MarkTag mark;
    // The description carries a tag before SetInput and must still have one of that kind
    // afterwards, although the size and type are filled in.
    second.CopyAttribute(&mark);
    reader.SetInput(&second);
    EXPECT_EQ(journal, std::vector<std::string>{"ReadHeader"});
    EXPECT_EQ(second.m_width, 5);
    EXPECT_EQ(second.m_height, 3);
    EXPECT_EQ(second.m_type, kQoroTypeRgb8);
    EXPECT_TRUE(QoroTagIsKind(second.m_attribute, "RAW"));

    EXPECT_EQ(reader.GetImageBytes(), 45u);
    std::vector<uint8_t> pixels(45);
    EXPECT_EQ(CodeOf([&] { reader.ReadImage(nullptr); }), kQoroErrNullPointer);
    reader.ReadImage(pixels.data());
    EXPECT_EQ(pixels, MakePicture(5, 3));
    EXPECT_EQ(journal.size(), 2u);  // the header still read once

    reader.FrameEnd();
    // FrameEnd destroys the format reader while the engine itself lives on, and the output size
    // then falls to 0.
    EXPECT_EQ(journal.back(), "~reader");
    EXPECT_EQ(reader.GetOutputSize(), 0u);
}

TEST(QoroEngineReaderWriter, NullObjectsAndMissingPeersRaiseTheirCodes) {
    EXPECT_EQ(CodeOf([] { CQoroEngineReader r(nullptr); }), kQoroErrNullPointer);
    EXPECT_EQ(CodeOf([] { CQoroEngineWriter w(nullptr); }), kQoroErrNullPointer);

    CQoroLog log;
    CQoroEngineReader alone(std::make_unique<FakeFormatReader>(2, 2, true, nullptr));
    // Without SetNext there is no band buffer to read into, so the row step fails with its own
    // code.
    EXPECT_EQ(CodeOf([&] { alone.BandExecute(&log); }), kQoroErrReaderNoNext);

    std::vector<uint8_t> out;
    // With false as the last argument the fake makes BandStart fail for lack of a row size, even
    // though the 4 x 2 description is valid.
    CQoroEngineWriter blind(std::make_unique<FakeFormatWriter>(true, &out, nullptr, false));
    CQoroImageInfo info;
    info.m_width = 4;
    info.m_height = 2;
    info.m_type = kQoroTypeRgb8;
    EXPECT_EQ(CodeOf([&] { blind.BandStart(info, &log); }), kQoroErrWriterRowZero);

    CQoroEngineWriter writer(std::make_unique<FakeFormatWriter>(true, &out, nullptr));
    EXPECT_EQ(CodeOf([&] { writer.SetInput(nullptr); }), kQoroErrNullPointer);
    EXPECT_EQ(CodeOf([&] { writer.WriteImage(nullptr, &info); }), kQoroErrNullPointer);
    EXPECT_EQ(CodeOf([&] { writer.WriteImage(out.data(), nullptr); }), kQoroErrNullPointer);
}

TEST(QoroFormatObjects, RowOperationsOfAFormatWithoutThemRaise393And394) {
    // The false argument makes a format without row support. Its row calls raise a code instead of
    // doing nothing, and IsBandCapable lets a caller find out beforehand.
    FakeFormatReader reader(2, 2, false, nullptr);
    uint8_t row[6];
    EXPECT_EQ(CodeOf([&] { reader.BeginBands(); }), kQoroErrNoBandRead);
    EXPECT_EQ(CodeOf([&] { reader.ReadBand(row); }), kQoroErrNoBandRead);
    EXPECT_EQ(CodeOf([&] { reader.EndBands(); }), kQoroErrNoBandRead);
    std::vector<uint8_t> out;
    FakeFormatWriter writer(false, &out, nullptr);
    CQoroImageInfo info;
    EXPECT_EQ(CodeOf([&] { writer.BeginBands(info); }), kQoroErrNoBandWrite);
    EXPECT_EQ(CodeOf([&] { writer.WriteBand(row); }), kQoroErrNoBandWrite);
    EXPECT_EQ(CodeOf([&] { writer.EndBands(); }), kQoroErrNoBandWrite);

    CQoroEngineReader frameOnly(std::make_unique<FakeFormatReader>(2, 2, false, nullptr));
    EXPECT_FALSE(frameOnly.IsBandCapable());
}

TEST(QoroEngineReaderWriter, BandRunMovesEveryRowThroughTheWritersOneRowBuffer) {
    std::vector<std::string> journal;
    std::vector<uint8_t> out;
    std::vector<const void*> rows;
    CQoroEngineReader reader(std::make_unique<FakeFormatReader>(4, 5, true, &journal));
    auto format = std::make_unique<FakeFormatWriter>(true, &out, &rows);
    // Ownership moves into the writer below, so this plain pointer is valid just as long as the
    // writer keeps the format. It is read after EndBandChain.
    FakeFormatWriter* formatView = format.get();
    CQoroEngineWriter writer(std::move(format));
    reader.SetNext(&writer);

    CQoroLog log;
    CQoroImageInfo info;
    reader.StartBandChain(info, &log);
    // The writer was never given a type directly: it arrived through StartBandChain from the
    // reader's header.
    EXPECT_EQ(writer.GetInType(), kQoroTypeRgb8);
    EXPECT_EQ(writer.GetOutType(), kQoroTypeUnknown);
    EXPECT_NE(writer.GetBandBuffer(), nullptr);
    reader.ExecuteBandChain(&log);
    reader.EndBandChain(&log);

    EXPECT_EQ(out, MakePicture(4, 5));
    ASSERT_EQ(rows.size(), 5u);
    // Five rows were written from one address, so the band buffer is reused and a format that
    // needs a row later must copy it.
    EXPECT_EQ(std::set<const void*>(rows.begin(), rows.end()).size(), 1u);
    EXPECT_EQ(formatView->closed, 1);
    // Five rows of 4 x 3 = 12 bytes make 60.
    EXPECT_EQ(writer.GetWrittenBytes(), 60u);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"ReadHeader", "BeginBands", "EndBands", "~reader"}));
    // Both engines log their name twice in the whole run, reader first, and not once per row.
    EXPECT_EQ(log.GetText(),
              "CQoroEngineReader\nCQoroEngineWriter\nCQoroEngineReader\nCQoroEngineWriter\n");
}

TEST(QoroEngineWriter, OnlyTheFirstSetInputActs) {
    std::vector<uint8_t> out;
    CQoroEngineWriter writer(std::make_unique<FakeFormatWriter>(false, &out, nullptr));
    EXPECT_FALSE(writer.IsBandCapable());
    CQoroImageInfo first;
    first.m_width = 2;
    first.m_height = 1;
    first.m_type = kQoroTypeRgb8;
    writer.FrameStart(first);
    CQoroImageInfo other;
    other.m_width = 9;
    other.m_height = 9;
    other.m_type = kQoroTypeRgb16;
    writer.SetInput(&other);
    // The first description stays in force: 2 x 1 pixels of 3 bytes give 6, where the ignored one
    // would need 9 x 9 x 6 = 486.
    EXPECT_EQ(writer.GetOutputSize(), 6u);
    EXPECT_EQ(writer.GetInType(), kQoroTypeRgb8);
    const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    // FrameExecute takes a writable pointer, hence the cast. The array is const, so the engine
    // must not write through it.
    writer.FrameExecute(const_cast<uint8_t*>(pixels), nullptr);
    EXPECT_EQ(out, std::vector<uint8_t>(pixels, pixels + 6));
}

TEST(QoroSharedBuffer, CountsReferencesAndLeavesCallerMemoryAlone) {
    CQoroSharedBuffer empty;
    EXPECT_EQ(empty.GetData(), nullptr);
    // A default buffer has no reference to count, while one made with size 0 counts 1 although its
    // data is null as well.
    EXPECT_EQ(empty.GetCount(), 0);
    CQoroSharedBuffer none(0);
    EXPECT_EQ(none.GetData(), nullptr);
    EXPECT_EQ(none.GetCount(), 1);

    CQoroSharedBuffer a(16);
    CQoroSharedBuffer b = a;
    EXPECT_EQ(a.GetData(), b.GetData());
    EXPECT_EQ(b.GetCount(), 2);
    // Release gives up one holder's reference and clears its pointer; the block stays alive for b.
    a.Release();
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(b.GetCount(), 1);

    uint8_t mine[4] = {9, 9, 9, 9};
    {
        // The inner scope runs the holder's destructor before the last check. The array is on the
        // stack, so freeing it would be an error.
        CQoroSharedBuffer attached = CQoroSharedBuffer::Attach(mine);
        EXPECT_EQ(attached.GetData(), mine);
    }
    EXPECT_EQ(mine[0], 9);  // still the caller's, never freed by the holder
}

TEST(QoroImage, CreateBuildsTheTypeAndAllocatesOnlyWhenThereAreBytes) {
    CQoroImage image;
    EXPECT_EQ(image.GetType(), kQoroTypeUnknown);
    EXPECT_EQ(image.GetPixels(), nullptr);

    image.Create(17, 2, 8, 3, kQoroLayoutBgr, kQoroSequencePixel, 4, kQoroRowsBottomUp, 1);
    EXPECT_EQ(image.GetType(), kQoroTypeDibRows);
    // 17 x 3 = 51 bytes round up to 52 at an alignment of 4, and two rows take 104.
    EXPECT_EQ(image.GetByteSize(), 104u);
    EXPECT_NE(image.GetPixels(), nullptr);

    MarkTag mark;
    image.SetAttribute(&mark);
    // A width of 0 still sets the type, but leaves no pixel block, not even the one from the
    // previous Create.
    image.Create(0, 5, 8, 3, kQoroLayoutRgb, kQoroSequencePixel, 1, kQoroRowsTopDown, 0);
    EXPECT_EQ(image.GetType(), kQoroTypeRgb8);
    EXPECT_EQ(image.GetPixels(), nullptr);
    EXPECT_TRUE(QoroTagIsKind(image.GetAttribute(), "RAW"));  // kept: flag 0
    // The last argument 1 drops the attribute that the call above kept.
    image.Create(1, 1, 8, 3, kQoroLayoutRgb, kQoroSequencePixel, 1, kQoroRowsTopDown, 1);
    EXPECT_EQ(image.GetAttribute(), nullptr);
}

TEST(QoroEngineImageWriter, RecreatesItsImageFromTheDescriptionAndCopiesThePixels) {
    // A missing image gives a null engine, not an exception, so callers have to test the result.
    EXPECT_EQ(CreateImageWriterEngine(nullptr), nullptr);
    CQoroImage image;
    MarkTag mark;
    // The tag is put on first to show that FrameStart replaces the image's attribute even when the
    // description has none.
    image.SetAttribute(&mark);
    auto engine = CreateImageWriterEngine(&image);
    ASSERT_NE(engine, nullptr);
    EXPECT_STREQ(engine->GetName(), "CQoroEngineImageWriter");
    EXPECT_EQ(engine->GetKind(), kQoroEngineWriter);
    EXPECT_FALSE(engine->IsBandCapable());

    CQoroImageInfo info;
    info.m_width = 3;
    info.m_height = 2;
    info.m_type = kQoroTypeDibRows;
    engine->FrameStart(info);
    EXPECT_EQ(image.GetAttribute(), nullptr);  // the description had none
    EXPECT_EQ(image.GetType(), kQoroTypeDibRows);
    EXPECT_EQ(engine->GetInType(), kQoroTypeDibRows);
    EXPECT_EQ(engine->GetOutType(), kQoroTypeUnknown);
    // DIB rows of 3 pixels pad from 9 to 12 bytes, so two rows take 24.
    ASSERT_EQ(engine->GetOutputSize(), 24u);
    std::vector<uint8_t> pixels(24);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 3);
    engine->FrameExecute(pixels.data(), nullptr);
    EXPECT_EQ(std::memcmp(image.GetPixels(), pixels.data(), 24), 0);

    info.CopyAttribute(&mark);
    // A second FrameStart on this engine takes effect again, unlike a second SetInput on the plain
    // writer engine.
    engine->FrameStart(info);
    EXPECT_TRUE(QoroTagIsKind(image.GetAttribute(), "RAW"));
    EXPECT_NE(image.GetAttribute(), info.m_attribute);  // a clone
}

}  // namespace
}  // namespace qoro::test
