// The user correction values of one set-up handle: monotone picture and toning, the gains and
// colour balance that reshape the tone curves, a colour-blend weight, a data-set selector, the
// colour-grid switch, a chroma level and a tone-curve kind. The device hubs read them through
// the getters whenever they write the tone parameters of the preference profile.
//
// Every setter stores all of its arguments first and then applies its rules in argument order:
// a checked value outside its range raises 802 and stops there, so the rejected value stays in
// the block and the values after it stay as passed (unclamped); a clamped value is brought into
// its range and never fails. The hubs tolerate what a failed setter leaves.
#pragma once

#include <cstdint>
#include <memory>

namespace qoro {

// The block of user values, fields in their stored order.
struct UserPrmBlock {
    int32_t dataKind;           // never set here; a hub's working copy carries the hub's data kind
    int16_t monotone;           // 0..1 checked: 1 makes the picture monotone
    int16_t toningKind;         // 0..3 checked: toning table 1..3 in monotone mode, 0 none
    int16_t toningOffset[3];    // -100..100 clamped, R G B
    int16_t bwToningOffset[3];  // no setter: the black-and-white class's toning offsets
    int16_t curveGainA;         // -50..100 clamped
    int16_t curveGainB;         // -50..100 clamped (middle)
    int16_t curveGainC;         // -50..100 clamped
    int16_t balanceA[3];        // -50..50 clamped, added to gain A
    int16_t balanceC[3];        // -50..50 clamped, subtracted from gain C
    int16_t colorBlend;         // -50..50 clamped
    int16_t tableSet;           // 0..15 checked: 1 selects the second data set
    int16_t reserved[12][3];    // no setter; nothing reads them
    int16_t gridSwitch;         // 0..1 checked: 1 turns the Scnrref hub's colour grid on
    int16_t chromaLevel;        // -9..9 clamped: 0 leaves "CHROMA" off
    int16_t curveKind;          // 0..4 checked: the Scnrref hub's tone-curve set
};
static_assert(sizeof(UserPrmBlock) == 120);

class CQoroUserPrm {
  public:
    // Every field 0.
    CQoroUserPrm();
    CQoroUserPrm(const CQoroUserPrm&) = delete;
    CQoroUserPrm& operator=(const CQoroUserPrm&) = delete;
    virtual ~CQoroUserPrm();

    // Checks monotone, then toningKind; clamps the three offsets.
    void SetTone(int16_t monotone, int16_t toningKind, int16_t offsetR, int16_t offsetG,
                 int16_t offsetB);
    // Clamps the three gains, the balance triples and colorBlend; checks tableSet last.
    void SetAdjust(int16_t curveGainA, int16_t curveGainB, int16_t curveGainC,
                   const int16_t balanceA[3], const int16_t balanceC[3], int16_t colorBlend,
                   int16_t tableSet);
    void SetSwitch(int16_t gridSwitch);  // checked 0..1
    void SetLevel(int16_t chromaLevel);  // clamped -9..9
    void SetKind(int16_t curveKind);     // checked 0..4

    void GetTone(int16_t* monotone, int16_t* toningKind, int16_t* offsetR, int16_t* offsetG,
                 int16_t* offsetB) const;
    void GetBwToning(int16_t* offsetR, int16_t* offsetG, int16_t* offsetB) const;
    void GetAdjust(int16_t* curveGainA, int16_t* curveGainB, int16_t* curveGainC,
                   int16_t balanceA[3], int16_t balanceC[3], int16_t* colorBlend,
                   int16_t* tableSet) const;
    // One destination of three values per reserved triple.
    void GetReserved(int16_t* const triples[12]) const;
    int16_t* GetKind(int16_t* curveKind) const;
    int16_t* GetLevel(int16_t* chromaLevel) const;
    int16_t* GetSwitch(int16_t* gridSwitch) const;

  private:
    std::unique_ptr<UserPrmBlock> m_block;
};

}  // namespace qoro
