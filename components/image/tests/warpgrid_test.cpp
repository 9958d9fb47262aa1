// The affine transform component: the elementary operations and their order of composition,
// the inverse, the four-point fit, and the singular cases.
#include <cmath>
#include <functional>
#include <numbers>

#include "kit_fixture.h"
#include "zop/ZOPWarpgrid.h"

namespace {

// Checks the transform component through its COM interface, from creation to late-bound calls.
// Tests make a fresh object with newTransform, apply operations to it and read the outcome through
// map, which sends one position through the transform. A position in the result goes in and the
// position in the source comes out, so expected values look like the reverse of the named
// operation.
class WarpgridTest : public KitTest {
  protected:
    WarpgridTest() : KitTest({"Warpgrid"}) {}

    static qel::ComPtr<IZOPWarpgrid> newTransform() {
        qel::ComPtr<IZOPWarpgrid> t;
        EXPECT_EQ(CoCreateInstance(CLSID_ZOPWarpgrid, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPWarpgrid, t.out()),
                  S_OK);
        return t;
    }
    struct Point {
        float x, y;
    };
    static Point map(IZOPWarpgrid* t, float x, float y) {
        // NAN compares unequal to everything, so an output that GetPosition leaves unwritten fails
        // the check that follows.
        Point p{NAN, NAN};
        EXPECT_EQ(t->GetPosition(x, y, &p.x, &p.y), S_OK);
        return p;
    }
};

using Op = std::function<HRESULT(IZOPWarpgrid*)>;

// Each case runs its operations in order on a new transform and maps one point. Scaling by 2 about
// (10, 10) takes (12, 14) to 10 + 2 / 2 = 11 and 10 + 4 / 2 = 12. Flipping about x = 5 takes 0 to
// 2 * 5 - 0 = 10.
TEST_F(WarpgridTest, ElementaryOperationsMapResultPositionsToTheirSource) {
    const float pi = std::numbers::pi_v<float>;
    struct Case {
        const char* name;
        std::vector<Op> ops;
        Point in, out;
    } cases[] = {
        {"translate", {[](IZOPWarpgrid* t) { return t->Translate(10, 0); }}, {0, 0}, {-10, 0}},
        {"scale", {[](IZOPWarpgrid* t) { return t->Scale(0, 0, 2, 2); }}, {4, 6}, {2, 3}},
        {"scale about a point",
         {[](IZOPWarpgrid* t) { return t->Scale(10, 10, 2, 2); }},
         {12, 14},
         {11, 12}},
        {"rotate a quarter",
         {[=](IZOPWarpgrid* t) { return t->Rotate(0, 0, pi / 2); }},
         {1, 0},
         {0, -1}},
        {"flip horizontally",
         {[](IZOPWarpgrid* t) { return t->FlipHorizontal(5, 0); }},
         {0, 7},
         {10, 7}},
        {"flip vertically",
         {[](IZOPWarpgrid* t) { return t->FlipVertical(0, 2); }},
         {3, 0},
         {3, 4}},
        {"shear horizontally",
         {[=](IZOPWarpgrid* t) { return t->ShearHorizontal(0, 0, pi / 6); }},
         {0, 2},
         {1, 2 * std::cos(pi / 6)}},
        {"shear vertically",
         {[=](IZOPWarpgrid* t) { return t->ShearVertical(0, 0, pi / 6); }},
         {2, 0},
         {2 * std::cos(pi / 6), -1}},
        {"unequal scale, then inverse",
         {[](IZOPWarpgrid* t) { return t->Scale(0, 0, 2, 4); },
          [](IZOPWarpgrid* t) { return t->Inverse(); }},
         {1, 1},
         {2, 4}},
        // M * T: the later operation acts on a point first. Scale then translate maps (0, 0)
        // through the translation (to (-10, 0)) and then the scale (to (-5, 0)); the other
        // order gives (-10, 0).
        {"scale then translate",
         {[](IZOPWarpgrid* t) { return t->Scale(0, 0, 2, 2); },
          [](IZOPWarpgrid* t) { return t->Translate(10, 0); }},
         {0, 0},
         {-5, 0}},
        {"translate then scale",
         {[](IZOPWarpgrid* t) { return t->Translate(10, 0); },
          [](IZOPWarpgrid* t) { return t->Scale(0, 0, 2, 2); }},
         {0, 0},
         {-10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = newTransform();
        // A failed step ends the test, since the mapped point would mean nothing after it.
        for (const Op& op : c.ops) ASSERT_EQ(op(t.get()), S_OK);
        Point p = map(t.get(), c.in.x, c.in.y);
        // A tolerance is needed because pi / 2 rounded to float has a cosine that is not exactly
        // 0.
        EXPECT_NEAR(p.x, c.out.x, 1e-5f);
        EXPECT_NEAR(p.y, c.out.y, 1e-5f);
    }
}

// Covers the six affine numbers: read, applied, and copied in both directions between two objects.
TEST_F(WarpgridTest, AffinePartReadsAndCopies) {
    auto t = newTransform();
    ASSERT_EQ(t->SetWarpgrid(1, 2, 3, 4, 5, 6), S_OK);
    float a = 0, b = 0, c = 0, d = 0, x0 = -1, y0 = -1;
    // The offsets are optional outputs. Passing null for them must succeed, and x0 and y0 below
    // keep their -1.
    ASSERT_EQ(t->GetWarpgrid(&a, &b, &c, &d, nullptr, nullptr), S_OK);
    EXPECT_EQ((std::vector<float>{a, b, c, d, x0, y0}), (std::vector<float>{1, 2, 3, 4, -1, -1}));
    // x' = a x + c y + x0, y' = b x + d y + y0.
    Point p = map(t.get(), 1, 1);
    // 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12 are exact in floats, so no tolerance is used.
    EXPECT_EQ(p.x, 9);
    EXPECT_EQ(p.y, 12);

    // A four-point result has a projective part; the copy takes only the affine part.
    auto projective = newTransform();
    // Fits the unit square to a trapezoid. The solution is a = 2, b = 0, c = 1, d = 2, no offset,
    // px = 0 and py = 1. The whole transform takes (1, 1) to (3 / 2, 2 / 2) = (1.5, 1), while the
    // affine part alone gives (3, 2).
    ASSERT_EQ(projective->Set4Points(0, 0, 2, 0, 1.5f, 1, 0.5f, 1, 0, 0, 1, 0, 1, 1, 0, 1), S_OK);
    auto copy = newTransform();
    ASSERT_EQ(copy->SetAffineTransform(projective.get()), S_OK);
    float pa, pb, pc, pd, px0, py0;
    projective->GetWarpgrid(&pa, &pb, &pc, &pd, &px0, &py0);
    // (1, 1) through the affine part alone: (a + c + x0, b + d + y0).
    p = map(copy.get(), 1, 1);
    EXPECT_FLOAT_EQ(p.x, pa + pc + px0);
    EXPECT_FLOAT_EQ(p.y, pb + pd + py0);
    Point full = map(projective.get(), 1, 1);
    EXPECT_NEAR(full.x, 1.5f, 1e-4f);
    // Guards the test itself: if the two results agreed, the copy would not show that the
    // projective part was dropped.
    EXPECT_GT(std::fabs(full.x - p.x), 1e-3f);

    auto other = newTransform();
    // Despite its name, the call writes into its argument: other receives the six numbers of t.
    ASSERT_EQ(t->GetAffineTransform(other.get()), S_OK);
    p = map(other.get(), 1, 1);
    EXPECT_EQ(p.x, 9);
    EXPECT_EQ(t->SetAffineTransform(nullptr), E_FAIL);
    qel::ComPtr<IZOPComInfo> notATransform;
    t->QueryInterface(IID_IZOPComInfo, reinterpret_cast<void**>(notATransform.out()));
    // The fixture registers this component for every test, so it can serve as an object that has
    // no transform interface. The variable image holds the HRESULT of the creation, not a picture.
    auto image = CoCreateInstance(CLSID_ZOPFaultdesk, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(notATransform.out()));
    EXPECT_EQ(image, S_OK);
    EXPECT_EQ(t->GetAffineTransform(notATransform.get()), E_FAIL);
}

// Tests the fit through its effect on points, not through its coefficients, then sends the corners
// back through the inverse.
TEST_F(WarpgridTest, FourPointsFitAndRoundTrip) {
    // The same points on both sides leave the transform as it is.
    auto same = newTransform();
    ASSERT_EQ(same->Translate(3, 4), S_OK);
    // Equal point sets solve to the identity, and composing that with the translation changes
    // nothing: (1, 2) still maps to (1 - 3, 2 - 4) = (-2, -2).
    ASSERT_EQ(same->Set4Points(0, 0, 5, 0, 5, 5, 0, 5, 0, 0, 5, 0, 5, 5, 0, 5), S_OK);
    Point p = map(same.get(), 1, 2);
    EXPECT_NEAR(p.x, -2, 1e-5f);
    EXPECT_NEAR(p.y, -2, 1e-5f);

    // The unit square onto a trapezoid: each corner to its destination, and back through the
    // inverse.
    const Point src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Point dst[4] = {{10, 20}, {110, 20}, {80, 70}, {40, 70}};
    auto t = newTransform();
    // The destination corners come first in the argument list, the source corners second. On a new
    // transform, GetPosition then takes each source corner to its destination.
    ASSERT_EQ(t->Set4Points(dst[0].x, dst[0].y, dst[1].x, dst[1].y, dst[2].x, dst[2].y, dst[3].x,
                            dst[3].y, src[0].x, src[0].y, src[1].x, src[1].y, src[2].x, src[2].y,
                            src[3].x, src[3].y),
              S_OK);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        p = map(t.get(), src[i].x, src[i].y);
        // The tolerance is wider here than on the way back, because these coordinates reach 110
        // while the source corners lie between 0 and 1.
        EXPECT_NEAR(p.x, dst[i].x, 1e-3f);
        EXPECT_NEAR(p.y, dst[i].y, 1e-3f);
    }
    // This fit has a projective part (py = 1.5), so the way back also exercises the px and py
    // terms of the inverse.
    ASSERT_EQ(t->Inverse(), S_OK);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        p = map(t.get(), dst[i].x, dst[i].y);
        EXPECT_NEAR(p.x, src[i].x, 1e-5f);
        EXPECT_NEAR(p.y, src[i].y, 1e-5f);
    }
}

// Each operation must return E_FAIL. The two inverse cases have a * d - b * c = 0: 0 * 1 - 0 * 0
// and 1 * 4 - 2 * 2. Repeated source points give two equal rows in the equations, and points with
// equal x and y give two equal columns, so neither system has a single solution.
TEST_F(WarpgridTest, SingularTransformsFailAndLeaveTheMatrix) {
    struct Case {
        const char* name;
        Op op;
    } cases[] = {
        {"inverse of a zero scale",
         [](IZOPWarpgrid* t) {
             t->SetWarpgrid(0, 0, 0, 1, 0, 0);
             return t->Inverse();
         }},
        {"inverse of a collapsed shear",
         [](IZOPWarpgrid* t) {
             t->SetWarpgrid(1, 2, 2, 4, 0, 0);
             return t->Inverse();
         }},
        {"repeated source points",
         [](IZOPWarpgrid* t) {
             return t->Set4Points(0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1);
         }},
        {"all source points on a line",
         [](IZOPWarpgrid* t) {
             return t->Set4Points(0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 2, 2, 3, 3);
         }},
        {"scale to nothing", [](IZOPWarpgrid* t) { return t->Scale(0, 0, 0, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = newTransform();
        // Starting away from the identity lets the checks below tell an untouched matrix from one
        // that was reset.
        ASSERT_EQ(t->Translate(1, 1), S_OK);
        float a = 0, b = 0, cc = 0, d = 0, x0 = 0, y0 = 0;
        t->GetWarpgrid(&a, &b, &cc, &d, &x0, &y0);
        EXPECT_EQ(c.op(t.get()), E_FAIL);
        float a2, b2, c2, d2, x2, y2;
        t->GetWarpgrid(&a2, &b2, &c2, &d2, &x2, &y2);
        // These cases overwrite the matrix with SetWarpgrid before they fail, so the values saved
        // above no longer apply.
        if (std::string(c.name).rfind("inverse", 0) == 0) continue;  // set by the case itself
        EXPECT_EQ((std::vector<float>{a, b, cc, d, x0, y0}),
                  (std::vector<float>{a2, b2, c2, d2, x2, y2}));
        Point p = map(t.get(), 0, 0);
        // Translate(1, 1) still holds, so 0 maps to -1.
        EXPECT_EQ(p.x, -1);
        EXPECT_TRUE(std::isfinite(p.y));
    }
}

// Checks that the name scripts use leads to the same class, and that the object reports its own
// module name and category.
TEST_F(WarpgridTest, CreatedByProgIdAndDescribesItself) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Warpgrid.ZOPWarpgrid", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZOPWarpgrid);
    auto t = newTransform();
    qel::ComPtr<IZOPComInfo> info;
    ASSERT_EQ(t->QueryInterface(IID_IZOPComInfo, reinterpret_cast<void**>(info.out())), S_OK);
    BSTR name = nullptr;
    info->get_ControlName(&name);
    EXPECT_EQ(qel::utf8FromBstr(name), "Warpgrid.dll");
    // The caller owns the returned string.
    SysFreeString(name);
    qel::ComPtr<IZOPErrInfo> err;
    ASSERT_EQ(t->QueryInterface(IID_IZOPErrInfo, reinterpret_cast<void**>(err.out())), S_OK);
    SHORT category = -1;
    err->get_ComCategory(&category);
    EXPECT_EQ(category, 0);
}

// Wraps a float as a by-value argument for a late-bound call.
VARIANT r4(float v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R4;
    x.fltVal = v;
    return x;
}
// Wraps the address of a float as an output argument. The variant only points at the float, which
// must stay alive until the call has returned.
VARIANT r4ref(float* p) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BYREF | VT_R4;
    x.byref = p;
    return x;
}

// Callers may store the numeric ids, so both the lookup by name and the ids themselves are
// checked.
TEST_F(WarpgridTest, LateBoundCallsReachTheMethodsByTheirIds) {
    auto t = newTransform();
    qel::ComPtr<IDispatch> d;
    ASSERT_EQ(t->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.out())), S_OK);
    const char16_t* names[] = {u"Translate", u"GetPosition", u"Set4Points"};
    const DISPID ids[] = {6, 14, 13};
    for (int i = 0; i < 3; ++i) {
        LPOLESTR name = const_cast<LPOLESTR>(names[i]);
        DISPID id = 0;
        ASSERT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, ids[i]);
    }
    ASSERT_EQ(qel::invokeById(d.get(), 6, DISPATCH_METHOD, {r4(10), r4(0)}), S_OK);
    // The start values differ from the expected -10 and 0, so both outputs must really be written.
    float x = 0, y = 1;
    ASSERT_EQ(qel::invokeById(d.get(), 14, DISPATCH_METHOD, {r4(0), r4(0), r4ref(&x), r4ref(&y)}),
              S_OK);
    EXPECT_EQ(x, -10);
    EXPECT_EQ(y, 0);
    // Leaving out the two output arguments must be reported as a missing parameter, before
    // GetPosition runs.
    EXPECT_EQ(qel::invokeById(d.get(), 14, DISPATCH_METHOD, {r4(0), r4(0)}), DISP_E_PARAMNOTFOUND);
    // 15 is one past the last id in use.
    EXPECT_EQ(qel::invokeById(d.get(), 15, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
}

}  // namespace
