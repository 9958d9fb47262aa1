/*
 * Checks what the condition and image parameter objects report when new and after their setters
 * ran. Getters write through pointers, so most outputs start with a value other than the expected
 * one, which exposes a getter that writes nothing. The condition tests cover initial values, the
 * limits on the rates and the narrowing of wide arguments; the image test covers who owns the EXIF
 * tag.
 */
#include "Controller/setup_condition.h"

#include <gtest/gtest.h>

#include <cstring>

#include "qorofile/qoro_tag.h"

namespace qoro::test {
namespace {

TEST(SetupCondition, ANewConditionHoldsTheInitialValues) {
    CSetupConditionImp condition;
    int16_t values[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    condition.GetAdjustValues(values);
    for (int16_t v : values) EXPECT_EQ(v, 0);
    condition.GetFilmAdjustValues(values);
    for (int16_t v : values) EXPECT_EQ(v, 0);

    int16_t a = 9, b = 9, c = 9, d = 9, e = 9;
    int32_t film = 9;
    uint8_t s = 9, t = 9;
    condition.GetAdjustExtra(&a);
    EXPECT_EQ(a, 0);
    condition.GetGradeValues(&s, &a, &b);
    EXPECT_EQ(s, 1);
    // An OR of several values is 0 only when each of them is 0, negative ones included, so one
    // check covers the group.
    EXPECT_EQ(a | b, 0);
    condition.GetFaceSwitch(&s);
    EXPECT_EQ(s, 1);
    condition.GetModeValues(&s, &a, &b, &c);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(a | b | c, 0);
    condition.GetModeExtra(&a, &b);
    EXPECT_EQ(a | b, 0);
    condition.GetOutputParam(&a, &b, &c, &d, &e, &film, &t);
    EXPECT_EQ(a | b | c | d | e | film | t, 0);
    condition.GetFilmKey(&a);
    EXPECT_EQ(a, 0);
    condition.GetOption1(&s, &a);
    condition.GetOption2(&t, &b);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(a | b, 0);
    condition.GetAutoFlag(&s);
    EXPECT_EQ(s, 1);
    condition.GetAutoRate1(&a);
    condition.GetAutoRate2(&b);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 100);
    condition.GetOutputFlag1(&s);
    condition.GetOutputFlag2(&t);
    EXPECT_EQ(s | t, 0);
}

TEST(SetupCondition, RatesAreClampedAndOtherValuesStoredAsTheirFieldsHoldThem) {
    CSetupConditionImp condition;
    // Both rates are limited to 0..100 when set: -5 reads back as 0 and 250 as 100, while 37 and
    // the two ends stay as given.
    struct Case {
        int16_t given;
        int16_t stored;
    } rates[] = {{-5, 0}, {250, 100}, {37, 37}, {0, 0}, {100, 100}};
    for (const auto& r : rates) {
        int16_t one = -1, two = -1;
        condition.SetAutoRate1(r.given);
        condition.SetAutoRate2(r.given);
        condition.GetAutoRate1(&one);
        condition.GetAutoRate2(&two);
        EXPECT_EQ(one, r.stored) << r.given;
        EXPECT_EQ(two, r.stored) << r.given;
    }

    condition.SetModeValues(1, 2, 0, 0);
    uint8_t s = 0;
    int16_t mode = 0, v1 = 9, v2 = 9;
    condition.GetModeValues(&s, &mode, &v1, &v2);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(v1 | v2, 0);

    // Low 16 bits and low byte; the film value keeps all 32.
    condition.SetOutputParam(0x10001, -2, 3, 4, 5, 86000, 0x1FF);
    // 86000 does not fit 16 bits and would read back as 20464 if it were cut like the mode value,
    // where 0x10001 becomes 1.
    int16_t m, l, a, b, c;
    int32_t film;
    uint8_t byte;
    condition.GetOutputParam(&m, &l, &a, &b, &c, &film, &byte);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(l, -2);
    // Each value takes its own decimal digit, so two swapped outputs would change 345.
    EXPECT_EQ(a * 100 + b * 10 + c, 345);
    EXPECT_EQ(film, 86000);
    EXPECT_EQ(byte, 0xFF);
    // The low byte of 0x100 is 0, so the flag goes from its initial 1 to 0.
    condition.SetAutoFlag(0x100);
    condition.SetOutputFlag1(1);
    condition.SetOutputFlag2(2);
    uint8_t flag, f1, f2;
    condition.GetAutoFlag(&flag);
    condition.GetOutputFlag1(&f1);
    condition.GetOutputFlag2(&f2);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(f1, 1);
    EXPECT_EQ(f2, 2);

    // Nine different values of both signs show a swapped slot or a lost sign.
    const int16_t values[9] = {1, -2, 3, -4, 5, -6, 700, -800, 900};
    condition.SetAdjustValues(values);
    condition.SetAdjustExtra(-60);
    int16_t back[9], extra;
    condition.GetAdjustValues(back);
    condition.GetAdjustExtra(&extra);
    EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);
    EXPECT_EQ(extra, -60);
}

TEST(SetupImagePrm, ANewObjectIsEmptyAndKeepsItsOwnCopyOfTheTag) {
    auto image = std::make_unique<CSetupImagePrmImp>();
    uint32_t w = 9, h = 9;
    image->GetImageSize(&w, &h);
    EXPECT_EQ(w | h, 0u);
    int16_t code = 0;
    image->GetFrameCode(&code);
    EXPECT_EQ(code, -1);
    uint8_t record[164];
    // The 0xEE filling proves that the getter clears all 164 bytes of an empty record.
    std::memset(record, 0xEE, sizeof record);
    image->GetFilmRecord(record);
    EXPECT_EQ(std::count(record, record + 164, 0), 164);
    EXPECT_EQ(image->GetExifInfo(), nullptr);

    image->SetImageSize(640, 480);
    image->GetImageSize(&w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);

    image->SetExifInfo(nullptr);
    EXPECT_EQ(image->GetExifInfo(), nullptr);
    // The tag lives on the stack, so the object must hold a copy and must not delete this one. The
    // kind read through the base pointer shows that the copy is still an EXIF tag.
    CQoroExifTag exif;
    image->SetExifInfo(&exif);
    const CQoroImageTag* first = image->GetExifInfo();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, &exif);
    EXPECT_STREQ(first->GetKind(), "EXIF");
    // A second tag replaces the first copy; a null one keeps it.
    image->SetExifInfo(&exif);
    // The first pointer is dead from here on. It is not compared with the second, since a new copy
    // may get the freed address.
    const CQoroImageTag* second = image->GetExifInfo();
    ASSERT_NE(second, nullptr);
    image->SetExifInfo(nullptr);
    EXPECT_EQ(image->GetExifInfo(), second);
    // Deleting the object frees its copy (the sanitizer's leak check) and leaves the caller's.
    image.reset();
    EXPECT_STREQ(exif.GetKind(), "EXIF");
}

}  // namespace
}  // namespace qoro::test
