// Stored forms, factories and dumps of the parameter kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "param_samples.h"

namespace qoro::test {
namespace {

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t word;
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

// With open_memstream, text and length are reliable only after a flush or close, so the string is
// built after fclose. The buffer belongs to the caller and is released with free.
std::string DumpOf(const CQoroProfileParam& param) {
    char* text = nullptr;
    size_t length = 0;
    std::FILE* stream = open_memstream(&text, &length);
    param.Dump(stream);
    std::fclose(stream);
    std::string dump(text, length);
    std::free(text);
    return dump;
}

TEST(ParamRecord, TheIdFieldIsTheSmallestMultipleOfFourHoldingTheIdAndANul) {
    struct Case {
        const char* id;
        // The length is the id plus one NUL, rounded up to four: "abc" needs 4 and fits, "abcd"
        // needs 5 and takes 8. The empty id still gets a field of four.
        uint32_t length;
    } cases[] = {{"ab", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}, {"", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto param = std::unique_ptr<CQoroProfileParam>(CreateNopParam("x"));
        // Set directly in the header, since the factory refuses the empty name.
        param->GetImp()->GetHeader().m_id = c.id;
        const auto record = RecordOf(*param);
        // The 48 bytes are the length word (4), in and out type (8), NopFlag (4) and reserved
        // bytes (32); the final 4 are the zero size of the NOP kind. With an id of up to three
        // characters the header takes 48 + 4 = 52 bytes, the figure used in the tests below.
        ASSERT_EQ(record.size(), 4 + c.length + 48 + 4);
        EXPECT_EQ(WordAt(record, 0), kQoroParamNop);
        EXPECT_EQ(WordAt(record, 4), c.length);
        const std::string field(reinterpret_cast<const char*>(record.data() + 8), c.length);
        EXPECT_EQ(field, std::string(c.id) + std::string(c.length - strlen(c.id), '\0'));
        EXPECT_EQ(WordAt(record, 8 + c.length + 8), 1u);  // NopFlag
        for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(record[8 + c.length + 12 + i], 0) << i;
    }
}

TEST(ParamRecord, TheIdEndsAtTheFirstNulOrFillsTheField) {
    auto param = SampleOpaque("abcdefg");
    auto record = RecordOf(*param);
    record[8 + 2] = 0;  // "ab\0defg\0"
    EXPECT_STREQ(ReadRecord(record)->GetName(), "ab");
    record = RecordOf(*param);
    // All eight bytes of the field are now characters, so the reader must stop at the field
    // length; a plain C string copy would run on into the in type.
    record[8 + 7] = 'h';  // no NUL within the field
    EXPECT_STREQ(ReadRecord(record)->GetName(), "abcdefgh");
}

TEST(ParamRecord, CreateEmptyParamByDataType) {
    struct Case {
        uint32_t code;
        int error;
        // A data kind reports kQoroParamUnset until it has been filled, while the NOP code and the
        // high codes tried here are kept from creation on. IsValid is true for both, so it does
        // not tell whether data is present.
        uint32_t typeBeforeImport;
    } cases[] = {
        {kQoroParamUnset, kQoroErrParamInvalid, 0},
        {5, kQoroErrParamUnknownType, 0},
        {0x0B00, kQoroErrParamUnknownType, 0},
        {0, kQoroErrParamUnknownType, 0},
        {kQoroParamTable1D, 0, kQoroParamUnset},
        {kQoroParamDermalis, 0, kQoroParamUnset},
        {kQoroParamNop, 0, kQoroParamNop},
        {0x10000005, 0, 0x10000005},
        {0xFFFFFFFF, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::unique_ptr<CQoroProfileParam> param;
        EXPECT_EQ(CodeOf([&] { param.reset(CreateEmptyParam(c.code)); }), c.error);
        if (c.error) continue;
        EXPECT_TRUE(param->IsValid());
        EXPECT_EQ(param->GetDataType(), c.typeBeforeImport);
        EXPECT_STREQ(param->GetName(), "");
        EXPECT_EQ(param->GetData(), nullptr);
    }
}

TEST(ParamRecord, AnEmptyParameterOfADataKindRefusesExportSizeAndDump) {
    for (uint32_t code : {1u, 2u, 3u, 4u, 0x700u, 0x800u, 0x900u, 0xE00u, 0x1000u}) {
        SCOPED_TRACE(code);
        std::unique_ptr<CQoroProfileParam> param(CreateEmptyParam(code));
        uint8_t buffer[64];
        uint32_t written = 0;
        EXPECT_EQ(CodeOf([&] { param->GetSize(); }), kQoroErrParamInvalid);
        EXPECT_EQ(CodeOf([&] { param->Export(buffer, sizeof buffer, &written); }),
                  kQoroErrParamInvalid);
        EXPECT_EQ(CodeOf([&] { param->Dump(stdout); }), kQoroErrParamInvalid);
    }
    // The opaque kind has nothing to miss.
    std::unique_ptr<CQoroProfileParam> opaque(CreateEmptyParam(0x10000007));
    // Type word, 52 bytes of header with a four-byte field for the empty id, and a count word: 60
    // bytes.
    EXPECT_EQ(opaque->GetSize(), 4u + 52u + 4u);
}

TEST(ParamRecord, EveryKindReadsBackEqualAndReportsItsSize) {
    for (const auto& param : EverySample()) {
        SCOPED_TRACE(param->GetName());
        const auto record = RecordOf(*param);
        EXPECT_EQ(record.size(), param->GetSize());
        EXPECT_EQ(WordAt(record, 0), param->GetDataType());
        const auto back = ReadRecord(record);
        EXPECT_EQ(back->GetDataType(), param->GetDataType());
        EXPECT_STREQ(back->GetName(), param->GetName());
        EXPECT_EQ(back->GetInType(), param->GetInType());
        EXPECT_EQ(back->GetOutType(), param->GetOutType());
        EXPECT_EQ(back->IsNop(), param->IsNop());
        // Comparing the rewritten bytes covers the typed data, which the getters above do not
        // reach.
        EXPECT_EQ(RecordOf(*back), record);
        const auto clone = std::make_unique<CQoroProfileParam>(param->GetImp()->Clone());
        EXPECT_EQ(RecordOf(*clone), record);
        // A clone must own its data, or changing or deleting one parameter would affect the other.
        // Kinds that return no data are skipped, because two null pointers would compare equal.
        if (param->GetData()) {
            EXPECT_NE(clone->GetData(), param->GetData());
        }
    }
}

TEST(ParamRecord, EveryKindRefusesARecordCutAtAnyByteAndAnAreaOneByteShort) {
    for (const auto& param : EverySample()) {
        SCOPED_TRACE(param->GetName());
        const auto record = RecordOf(*param);
        const uint32_t type = param->GetDataType();
        // The type word is used up in choosing the class, so Import starts behind it and the first
        // cut leaves it zero bytes. A new empty parameter for each cut keeps a half-read one from
        // influencing the next.
        for (size_t cut = 4; cut < record.size(); ++cut) {
            std::unique_ptr<CQoroProfileParam> empty(CreateEmptyParam(type));
            uint32_t used = 0;
            ASSERT_EQ(
                CodeOf([&] { empty->Import(record.data() + 4, uint32_t(cut - 4), &used, 1); }),
                kQoroErrProfReadPastEnd)
                << cut;
        }
        std::vector<uint8_t> area(record.size() - 1);
        uint32_t written = 0;
        EXPECT_EQ(CodeOf([&] { param->Export(area.data(), uint32_t(area.size()), &written); }),
                  kQoroErrProfWritePastEnd);
    }
}

TEST(ParamRecord, AVersionZeroRecordHasNeitherNopFlagNorReservedBytes) {
    for (const auto& param : EverySample()) {
        SCOPED_TRACE(param->GetName());
        auto record = RecordOf(*param);
        const uint32_t length = WordAt(record, 4);
        // Drop the NopFlag and the 32 reserved bytes.
        std::vector<uint8_t> v0(record.begin(), record.begin() + 8 + length + 8);
        // Resumes 36 bytes further on. With a four-byte id field, bytes 20 to 55 are left out and
        // the typed data moves from 56 to 20.
        v0.insert(v0.end(), record.begin() + 8 + length + 8 + 36, record.end());
        const auto back = ReadRecord(v0, 0);
        // A record without the flag reads as not NOP. Export writes the newer layout whatever
        // version was read, which is why the rewritten record is 36 bytes longer.
        EXPECT_FALSE(back->IsNop());
        auto rewritten = RecordOf(*back);
        EXPECT_EQ(rewritten.size(), v0.size() + 36);
        // The same record but for the NopFlag, which version 0 does not carry.
        std::memset(record.data() + 8 + length + 8, 0, 4);
        EXPECT_EQ(rewritten, record);
    }
}

TEST(ParamRecord, AStoredNopFlagIsKeptAsItWasRead) {
    auto param = SampleTable1D("T");
    auto record = RecordOf(*param);
    const uint32_t flagAt = 8 + WordAt(record, 4) + 8;
    const uint32_t five = 5;
    std::memcpy(record.data() + flagAt, &five, 4);
    const auto back = ReadRecord(record);
    // The flag is kept as a word and not reduced to a bool: 5 does not count as NOP, yet it is
    // written back as 5 until SetNop(true) replaces it with 1.
    EXPECT_FALSE(back->IsNop()) << "only 1 is NOP";
    EXPECT_EQ(RecordOf(*back), record);
    back->SetNop(true);
    EXPECT_EQ(WordAt(RecordOf(*back), flagAt), 1u);
}

TEST(ParamRecord, HeaderChecksOfExportAndImport) {
    auto param = SampleTable1D("abcd");
    uint32_t written = 0;
    uint32_t used = 0;
    uint8_t area[12];
    EXPECT_EQ(CodeOf([&] { param->Export(nullptr, 100, &written); }), kQoroErrProfNullArgument);
    EXPECT_EQ(CodeOf([&] { param->Export(area, sizeof area, nullptr); }), kQoroErrProfNullArgument);
    EXPECT_EQ(CodeOf([&] { param->Import(nullptr, 100, &used, 1); }), kQoroErrProfNullArgument);
    EXPECT_EQ(CodeOf([&] { param->Import(area, sizeof area, nullptr, 1); }),
              kQoroErrProfNullArgument);
    // An ID field length beyond the input.
    const uint8_t huge[8] = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0};
    EXPECT_EQ(CodeOf([&] { param->Import(huge, sizeof huge, &used, 1); }), kQoroErrProfReadPastEnd);
    EXPECT_EQ(CodeOf([&] { param->Dump(nullptr); }), kQoroErrProfNullArgument);
}

TEST(ParamRecord, TableEntriesFollowTheInTypeDepthCode) {
    // The last hex digit of the in type sets the number of entries, each of three 16-bit values: 0
    // gives 256 x 6 = 1536 bytes, 4 gives 4096 x 6 = 24576, 8 gives 65536 x 6, while 9 and 15 give
    // a single entry. The record stores no count, so reader and writer must derive it by the same
    // rule.
    struct Case {
        QoroImageType in;
        uint32_t typedBytes;
    } cases[] = {{0x120, 1536}, {0x124, 24576}, {0x128, 6 * 65536}, {0x129, 6}, {0x12F, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        auto param = SampleTable1D("T", c.in, 0x120);
        EXPECT_EQ(param->GetSize(), 4 + 52 + c.typedBytes);
        EXPECT_EQ(RecordOf(*ReadRecord(RecordOf(*param))), RecordOf(*param));
    }
}

TEST(ParamRecord, ColsIsRecomputedAndTheStoredWordIgnored) {
    ColorCoef coef{};
    coef.coef[0][0] = 1;
    coef.coef[0][1] = 2;
    coef.coef[2][1] = 1;
    coef.coef[2][2] = 0.5;
    coef.cols = 1;
    std::unique_ptr<CQoroProfileParam> param(CreateCoefParam("C", 0x120, 0x120, &coef));
    // The highest index with a nonzero value in some channel is 2, so cols becomes 2 + 1 = 3 and
    // the 1 passed in is ignored.
    EXPECT_EQ(param->GetCoef()->cols, 3);
    auto record = RecordOf(*param);
    ASSERT_EQ(record.size(), 4u + 52u + 100u);
    const uint32_t seven = 7;
    // The typed data is 3 x 4 doubles, 96 bytes, and then the word for cols. A reader that used
    // the stored 7 as a loop limit would run past the four terms of a channel.
    std::memcpy(record.data() + record.size() - 4, &seven, 4);
    EXPECT_EQ(ReadRecord(record)->GetCoef()->cols, 3);

    ColorCoef zero{};
    zero.cols = 4;
    EXPECT_EQ(
        std::unique_ptr<CQoroProfileParam>(CreateCoefParam("Z", 0, 0, &zero))->GetCoef()->cols, 0);

    ColorMatrix matrix{};
    // Nonzero terms at index 3 give cols 4; later one value at index 9 in a single channel is
    // enough for 10. The stored size does not follow cols: it stays at 3 x 10 doubles and a word,
    // 244 bytes.
    for (int c = 0; c < 3; ++c) matrix.term[c][3] = 1;
    std::unique_ptr<CQoroProfileParam> linear(CreateMatrixParam("M", 0, 0, &matrix));
    EXPECT_EQ(linear->GetMatrix()->cols, 4);
    EXPECT_EQ(linear->GetSize(), 4u + 52u + 244u);
    matrix.term[1][9] = 0.5;
    std::unique_ptr<CQoroProfileParam> full(CreateMatrixParam("M", 0, 0, &matrix));
    EXPECT_EQ(full->GetMatrix()->cols, 10);
}

TEST(ParamRecord, RecordSizesOfTheKinds) {
    struct Case {
        std::unique_ptr<CQoroProfileParam> param;
        uint32_t typedBytes;
    };
    // The 3D table stores a count and 17 points for each of three axes, 3 x 4 + 51 x 2 bytes, then
    // 17 x 17 x 17 = 4913 entries of 6 bytes. The 3 x 2 lens stores 8 bytes of weight, two 4-byte
    // dimensions, 12 bytes of mask and 4 of DPM, 32 in all. These sizes belong to the stored
    // format, so a struct change that shifts one makes existing records unreadable.
    Case cases[] = {
        {SampleTable3D("L", 17), 4 * 3 + 2 * 51 + 6 * 4913},
        {SampleLens("L", 3, 2), 32},
        {SampleFace("L", 0, 0), 2084},
        {SampleOpaque("L"), 14},
        {std::unique_ptr<CQoroProfileParam>(CreateNopParam("L")), 4},
        {SampleFlat<CQoroLumivexParamImp, LumivexData>("L", 0), 4160},
        {SampleFlat<CQoroLumivexLightParamImp, LumivexData>("L", 0), 2076},
        {SampleFlat<CQoroHybridLumivexParamImp, HybridLumivexData>("L", 0), 32836},
        {SampleFlat<CQoroFilmAcutrixParamImp, FilmAcutrixData>("L", 0), 24576},
        {SampleFlat<CQoroFilmYMixAcutrixParamImp, FilmYMixAcutrixData>("L", 0), 12288},
        {SampleFlat<CQoroYUsmDoubleParamImp, YUsmDoubleData>("L", 0), 12816},
        {SampleFlat<CQoroYUsmParamImp, YUsmData>("L", 0), 6408},
        {SampleFlat<CQoroNoiseReductionParamImp, NoiseReductionData>("L", 0), 8},
        {SampleFlat<CQoroDermalisParamImp, DermalisData>("L", 0), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param->GetDataType());
        EXPECT_EQ(c.param->GetSize(), 4 + 52 + c.typedBytes);
    }
}

TEST(ParamRecord, TheLensMaskIsStoredInIndexOrder) {
    auto lens = SampleLens("L", 3, 2);
    const auto record = RecordOf(*lens);
    const size_t typed = 4 + 52;
    // weight, w, h, then the mask; entry (i, j) at i x h + j: (2, 1) is the sixth.
    uint16_t sixth;
    // The 8-byte weight and two 4-byte dimensions put the mask at 16. With h = 2, entry (2, 1) has
    // index 2 x 2 + 1 = 5, where the sample holds 1 + 11 x 5 = 56.
    std::memcpy(&sixth, record.data() + typed + 16 + 2 * 5, 2);
    const auto* data = static_cast<const LensData*>(lens->GetData());
    EXPECT_EQ(sixth, data->mask[2 * 2 + 1]);
    EXPECT_EQ(sixth, 1 + 11 * 5);
}

TEST(ParamRecord, TheLightToneStoresTheHeadOfAFullZeroFilledRecord) {
    LumivexData tone;
    Fill(tone, 3);
    std::unique_ptr<CQoroProfileParam> light(CreateLumivexParam("T", 0x124, 0x124, &tone));
    // Stored as a light tone: take the record of a tone parameter and retag it.
    auto record = RecordOf(*light);
    const uint32_t lightType = kQoroParamLumivexLight;
    std::memcpy(record.data(), &lightType, 4);
    // Cuts 2084 bytes and leaves the 2076 that the light kind stores. In memory the parameter
    // still has all 4160 bytes, the tail filled with zeros, and Export writes just the head again.
    record.resize(record.size() - (4160 - 2076));
    const auto back = ReadRecord(record);
    const auto* data = static_cast<const uint8_t*>(back->GetData());
    EXPECT_EQ(std::memcmp(data, &tone, 2076), 0);
    for (size_t i = 2076; i < 4160; ++i) ASSERT_EQ(data[i], 0) << i;
    EXPECT_EQ(RecordOf(*back), record);
}

TEST(ParamRecord, ReservedTailsAreCarried) {
    auto film = SampleFlat<CQoroFilmAcutrixParamImp, FilmAcutrixData>("F", 9);
    const auto* data = static_cast<const FilmAcutrixData*>(film->GetData());
    const auto back = ReadRecord(RecordOf(*film));
    const auto* read = static_cast<const FilmAcutrixData*>(back->GetData());
    EXPECT_EQ(std::memcmp(read->reserved, data->reserved, sizeof data->reserved), 0);
}

TEST(ParamRecord, HugeCountsAreRefusedBeforeAnyAllocation) {
    struct Case {
        std::unique_ptr<CQoroProfileParam> param;
        size_t countOffset;  // from the typed data
        uint32_t value;
    };
    // Each offset leads to a count word. In the 3D table 4 + 6 + 4 + 6 = 20 passes two axes, a
    // count and three 16-bit points each, to reach the third; in the lens 8 passes the weight.
    // 0x80000000 and 0xFFFFFFFF are negative as int32_t, so a signed test for "too large" alone
    // would miss them.
    Case cases[] = {
        {SampleTable3D("L"), 0, 0x7FFFFFFF},
        {SampleTable3D("L"), 0, 0x80000000},
        {SampleTable3D("L"), 4 + 6 + 4 + 6, 0x7FFFFFFF},
        {SampleOpaque("L"), 0, 0xFFFFFFF0},
        {SampleLens("L"), 8, 0x7FFFFFFF},
        {SampleLens("L"), 8, 0xFFFFFFFF},
        {SampleFace("L"), 24 + 2048 + 4, 0x40000000},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.param->GetDataType());
        auto record = RecordOf(*c.param);
        std::memcpy(record.data() + 4 + 52 + c.countOffset, &c.value, 4);
        EXPECT_EQ(CodeOf([&] { ReadRecord(record); }), kQoroErrProfReadPastEnd);
    }
    // Three axes of 2^15 points each would need 2^45 x 6 bytes of values.
    std::vector<uint8_t> record = RecordOf(*SampleTable3D("L"));
    // Here the axis points are really present, 65540 bytes per axis, so each count passes a check
    // of its own. The product gives the lack away, and since 2^45 is 0 in 32 bits, it has to be
    // computed in 64 bits before being compared with the bytes left.
    record.resize(4 + 52);
    for (int axis = 0; axis < 3; ++axis) {
        const uint32_t count = 1u << 15;
        const size_t at = record.size();
        record.resize(at + 4 + 2 * count);
        std::memcpy(record.data() + at, &count, 4);
    }
    EXPECT_EQ(CodeOf([&] { ReadRecord(record); }), kQoroErrProfReadPastEnd);
}

TEST(ParamRecord, FactoriesRefuseMissingNamesRecordsAndNegativeCounts) {
    ColorCoef coef{};
    NoiseReductionData noise{};
    uint16_t axis[2] = {0, 256};
    uint16_t values[24] = {};
    // The other counts and all pointers are usable, so the refusal must come from the -1.
    Table3D negative{-1, axis, 2, axis, 2, axis, values};
    LensData lens{1.0, -3, 2, nullptr, 0};
    const std::function<void()> calls[] = {
        [&] { delete CreateCoefParam(nullptr, 0, 0, &coef); },
        [&] { delete CreateCoefParam("", 0, 0, &coef); },
        [&] { delete CreateCoefParam("c", 0, 0, nullptr); },
        [&] { delete CreateTable1DParam("t", 0, 0, nullptr); },
        [&] { delete CreateMatrixParam("m", 0, 0, nullptr); },
        [&] { delete CreateTable3DParam("t", 0, 0, &negative); },
        [&] { delete CreateNopParam(""); },
        [&] { delete CreateNoiseReductionParam("", 0, 0, &noise); },
        [&] { delete CreateNoiseReductionParam("n", 0, 0, nullptr); },
        [&] { delete CreateLumivexParam("t", 0, 0, nullptr); },
        [&] { delete CreateLensParam("l", 0, 0, &lens); },
        [&] { delete CreateFaceParam("f", 0, 0, nullptr); },
    };
    for (size_t i = 0; i < std::size(calls); ++i)
        EXPECT_EQ(CodeOf(calls[i]), kQoroErrProfNullArgument) << i;
}

TEST(ParamRecord, ANopParameterIsItsHeaderAndAZeroSize) {
    std::unique_ptr<CQoroProfileParam> nop(CreateNopParam("N"));
    EXPECT_TRUE(nop->IsNop());
    EXPECT_EQ(nop->GetInType(), 0u);
    EXPECT_EQ(CodeOf([&] { nop->SetNop(false); }), kQoroErrParamNopRequired);
    EXPECT_TRUE(nop->IsNop());
    const auto record = RecordOf(*nop);
    EXPECT_EQ(WordAt(record, record.size() - 4), 0u);
    // For this kind the dump ends after NOP, without the id and header lines. Its type shows eight
    // digits, while smaller codes are padded to four.
    EXPECT_EQ(DumpOf(*nop), "---------- Unknown ----------\nDataType:[0x10000000]\nNOP\n");
}

TEST(ParamDump, DumpsAreWrittenByteForByte) {
    // These lines are the same in the dumps of the data kinds below. The comparison is exact, so
    // spelling and spacing here must change together with Dump or not at all.
    const std::string header =
        "ID length4 = [0x0004]\nID = [T]\nInType = [0x0129]\nOutTpe = [0x0120]\n"
        "NopFlag = [0x0000]\n";
    auto table = SampleTable1D("T", 0x129, 0x120);
    EXPECT_EQ(DumpOf(*table), "---------- 1D Table ----------\nDataType:[0x0001]\n" + header +
                                  "idx=[0x0000], R,G,B=[0x0000,0x0001,0x0005]\n");

    ColorCoef coef{};
    coef.coef[0][1] = 1.5;
    // The first index of coef is the channel, the second the term, and the dump has a line per
    // term: coef[0][1] appears at idx 1 in the R column. cols is 2, the highest nonzero index plus
    // one.
    std::unique_ptr<CQoroProfileParam> c(CreateCoefParam("T", 0x129, 0x120, &coef));
    EXPECT_EQ(DumpOf(*c), "---------- 1D Coef ----------\nDataType:[0x0002]\n" + header +
                              "idx=[0x0000], R,G,B=[    0.0000,    0.0000,    0.0000]\n"
                              "idx=[0x0001], R,G,B=[    1.5000,    0.0000,    0.0000]\n"
                              "idx=[0x0002], R,G,B=[    0.0000,    0.0000,    0.0000]\n"
                              "idx=[0x0003], R,G,B=[    0.0000,    0.0000,    0.0000]\n"
                              "cols=[0x0002]\n");

    NoiseReductionData noise{-4, 12};
    std::unique_ptr<CQoroProfileParam> n(CreateNoiseReductionParam("T", 0x129, 0x120, &noise));
    EXPECT_EQ(DumpOf(*n), "---------- NOISE REDUCTION ----------\nDataType:[0x0f00]\n" + header +
                              "Ae   :-4\nScale:12\n");

    std::vector<uint16_t> mask = {1, 2};
    // Mask values are printed six digits wide with nothing between them, hence 000001000002.
    LensData lens{0.5, 1, 2, mask.data(), 2835};
    std::unique_ptr<CQoroProfileParam> l(CreateLensParam("T", 0x129, 0x120, &lens));
    EXPECT_EQ(DumpOf(*l),
              "---------- LENS  ----------\nDataType:[0x0800]\n" + header +
                  "L weight: 0.500000\n\nMASK: w = 1, h = 2\n000001000002\nDPM: 2835\n");

    auto opaque = SampleOpaque("T");
    // The first two lines take 30 + 22 = 52 characters with their line ends.
    EXPECT_EQ(DumpOf(*opaque).substr(0, 52),
              "---------- Unknown ----------\nDataType:[0x10000005]\n");
    EXPECT_NE(DumpOf(*opaque).find("can't write data details\n"), std::string::npos);
}

TEST(ParamDump, TheHybridToneTypeIsDumpedAsEightBits) {
    HybridLumivexData hybrid{};
    hybrid.type = 0x05;
    std::unique_ptr<CQoroProfileParam> h(CreateHybridLumivexParam("H", 0, 0, &hybrid));
    const std::string dump = DumpOf(*h);
    // With position 0, rfind can match at the start only, which makes this a prefix test.
    EXPECT_EQ(dump.rfind("---------- HYBRID LUMIVEX  ----------\nDataType:[0x0701]\n", 0), 0u);
    EXPECT_NE(dump.find("NopFlag = [0x0000]\ntype:00000101\nweight:[0] = 0.000000"),
              std::string::npos);
    EXPECT_NE(dump.find("\nAE\t\t\t: 0\n\nDelay\t\t: 0\n"), std::string::npos);
}

TEST(ParamDump, EveryKindDumps) {
    // Compares no text: it checks that Dump accepts each sample without throwing and writes
    // something.
    for (const auto& param : EverySample()) {
        SCOPED_TRACE(param->GetName());
        EXPECT_FALSE(DumpOf(*param).empty());
    }
}

}  // namespace
}  // namespace qoro::test
