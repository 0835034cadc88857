#include "rpcem/serial.h"
#include "rpcem_testutil.h"

namespace {

struct Point {
    std::int32_t x = 0, y = 0;
};

CRpcContainer& SavePoint(CRpcContainer& c, const void* o)
{
    const auto* p = static_cast<const Point*>(o);
    return c.Put(p->x).Put(p->y);
}
CRpcContainer& LoadPoint(CRpcContainer& c, void* o)
{
    auto* p = static_cast<Point*>(o);
    return c.Get(p->x).Get(p->y);
}
// A second form for the same type: both coordinates as one array.
CRpcContainer& SavePointArray(CRpcContainer& c, const void* o)
{
    const auto* p = static_cast<const Point*>(o);
    const std::int32_t xy[2] = {p->x, p->y};
    return c.PutArray(xy, 2);
}
CRpcContainer& LoadPointArray(CRpcContainer& c, void* o)
{
    std::int32_t xy[2];
    c.GetArray(xy, 2);
    static_cast<Point*>(o)->x = xy[0];
    static_cast<Point*>(o)->y = xy[1];
    return c;
}

TEST(RpcemRegistry, RegisteredTypeUsesItsSerialiser)
{
    CRpcCustomSerial reg(typeid(Point), &SavePoint, &LoadPoint);
    EXPECT_TRUE(reg.IsRegistered());
    CRpcContainer c;
    const Point pts[2] = {{1, 2}, {3, 4}};
    c.Put(pts[0]).PutArray(pts, 2);
    EXPECT_EQ(c.size(), 6u);
    Point back[3];
    c.Get(back[0]).GetArray(back + 1, 2);
    EXPECT_EQ(back[2].y, 4);
}

TEST(RpcemRegistry, DuplicateIsDroppedAndItsDestructionKeepsTheFirst)
{
    CRpcCustomSerial first(typeid(Point), &SavePoint, &LoadPoint);
    {
        CRpcCustomSerial second(typeid(Point), &SavePointArray, &LoadPointArray);
        EXPECT_FALSE(second.IsRegistered());
    }
    const CCustomStructDescr* d = FindCustomStruct(typeid(Point));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->save, &SavePoint);
    CRpcContainer c;
    c.Put(Point{5, 6});
    EXPECT_EQ(c.size(), 2u);
}

TEST(RpcemRegistry, UnregisteredTypeFallsBackToPlainValues)
{
    EXPECT_EQ(FindCustomStruct(typeid(bool)), nullptr);
    CRpcContainer c;
    c.Put(true);
    EXPECT_EQ(c.front().Tag(), 11);
    {
        CRpcCustomSerial reg(typeid(Point), &SavePoint, &LoadPoint);
    }
    EXPECT_EQ(FindCustomStruct(typeid(Point)), nullptr);
    EXPECT_EQ(Thrown([&] { c.Put(Point{}); }).GetCode(), 506);
}

TEST(RpcemRegistry, CleanUpRunsOnceAndLaterUnregisteringCreatesNothing)
{
    auto* reg = new CRpcCustomSerial(typeid(Point), &SavePoint, &LoadPoint);
    ASSERT_NE(CustomStructMapPointer(), nullptr);
    {
        CCleaner<CustomStructMap> cleaner(&CustomStructMapPointer());
    }
    EXPECT_EQ(CustomStructMapPointer(), nullptr);
    delete reg; // unregisters after the clean-up
    EXPECT_EQ(CustomStructMapPointer(), nullptr);
    {
        CCleaner<CustomStructMap> again(&CustomStructMapPointer()); // a second clean-up is harmless
    }
    EXPECT_EQ(FindCustomStruct(typeid(Point)), nullptr);
    EXPECT_EQ(CustomStructMapPointer(), nullptr);
}

} // namespace
