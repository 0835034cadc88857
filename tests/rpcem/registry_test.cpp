#include "rpcem/serial.h"
#include "rpcem_testutil.h"

#include <thread>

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

// Typed puts and gets remember each type's entry; every change of the
// registry must be seen by the next put or get.
TEST(RpcemRegistry, TypedPutAndGetFollowEveryChange)
{
    const auto putPoint = [] {
        CRpcContainer c;
        c.Put(Point{1, 2});
        return c.size();
    };
    auto* first = new CRpcCustomSerial(typeid(Point), &SavePoint, &LoadPoint);
    EXPECT_EQ(putPoint(), 2u);
    delete first;
    EXPECT_EQ(Thrown([&] { putPoint(); }).GetCode(), 506);
    {
        CRpcCustomSerial other(typeid(Point), &SavePointArray, &LoadPointArray);
        EXPECT_EQ(putPoint(), 1u);
    }
    // A table type put before it is registered, then registered: the
    // registered form wins, for put and for get.
    CRpcContainer c;
    c.Put(std::int32_t{7});
    EXPECT_EQ(c.front().Tag(), 7);
    const auto saveInt = [](CRpcContainer& k, const void* o) -> CRpcContainer& {
        const std::int32_t pair[2] = {*static_cast<const std::int32_t*>(o), 0};
        k.PutStruct(typeid(std::int32_t), 2, pair); // the plain form, not the registry
        return k;
    };
    const auto loadInt = [](CRpcContainer& k, void* o) -> CRpcContainer& {
        std::int32_t pair[2];
        k.GetStruct(typeid(std::int32_t), 2, pair);
        *static_cast<std::int32_t*>(o) = pair[0] + 100;
        return k;
    };
    {
        CRpcCustomSerial asPair(typeid(std::int32_t), saveInt, loadInt);
        c.Put(std::int32_t{8});
        EXPECT_EQ(c.back().Count(), 2);
        c.pop_front();
        std::int32_t v = 0;
        c.Get(v);
        EXPECT_EQ(v, 108);
        {
            CCleaner<CustomStructMap> cleaner(&CustomStructMapPointer());
        }
        c.Put(std::int32_t{9});
        EXPECT_EQ(c.back().Count(), 1) << "after the clean-up the plain form is back";
    }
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

// Types of their own for the threads below.
template <int N>
struct Tagged {
    std::int32_t v = N;
};
template <int N>
CRpcContainer& SaveTagged(CRpcContainer& c, const void* o)
{
    const std::int32_t pair[2] = {static_cast<const Tagged<N>*>(o)->v, N};
    return c.PutArray(pair, 2);
}
template <int N>
CRpcContainer& LoadTagged(CRpcContainer& c, void* o)
{
    std::int32_t pair[2];
    c.GetArray(pair, 2);
    static_cast<Tagged<N>*>(o)->v = pair[0];
    return c;
}

// Registrations and typed puts of several threads at once: each thread
// registers and removes its own type while it puts values of it, and always
// sees its own form in force or the plain refusal, never another's entry.
template <int N>
void RegisterAndPut()
{
    for (int round = 0; round < 300; ++round) {
        CRpcContainer c;
        {
            CRpcCustomSerial reg(typeid(Tagged<N>), &SaveTagged<N>, &LoadTagged<N>);
            ASSERT_TRUE(reg.IsRegistered());
            c.Put(Tagged<N>{});
            ASSERT_EQ(c.size(), 1u);
            ASSERT_EQ(c.back().Count(), 2);
            ASSERT_NE(FindCustomStruct(typeid(Tagged<N>)), nullptr);
        }
        ASSERT_EQ(Thrown([&] { c.Put(Tagged<N>{}); }).GetCode(), 506);
    }
}

TEST(RpcemRegistry, RegistrationsOfSeveralThreadsAtOnce)
{
    CRpcCustomSerial keep(typeid(Point), &SavePoint, &LoadPoint); // the registry stays non-empty
    std::thread a(RegisterAndPut<1>), b(RegisterAndPut<2>), c(RegisterAndPut<3>), d(RegisterAndPut<4>);
    a.join();
    b.join();
    c.join();
    d.join();
}

} // namespace

// Typed puts and gets of plain types know their tags without the table; the
// two must agree, or a value would go out under another tag.
TEST(RpcemRegistry, PlainTagsAreTheTableRows)
{
    const auto check = [](auto sample) {
        using T = decltype(sample);
        const RpcTypeRow* row = RpcFindTypeByName(typeid(T).name());
        ASSERT_NE(row, nullptr) << typeid(T).name();
        EXPECT_EQ(row->tag, rpcem_detail::kPlainTag<T>) << typeid(T).name();
        EXPECT_EQ(row->size, static_cast<std::int32_t>(sizeof(T))) << typeid(T).name();
        CRpcContainer c;
        c.Put(sample);
        EXPECT_EQ(c.front().Tag(), row->tag) << typeid(T).name();
    };
    check(char{});
    check((unsigned char){});
    check(short{});
    check((unsigned short){});
    check(int{});
    check((unsigned int){});
    check(long{});
    check((unsigned long){});
    check((long long){});
    check((unsigned long long){});
    check(bool{});
    check(float{});
    check(double{});
    check(char16_t{});
}

// A container whose typed puts of a plain type have run in line: a
// serialiser registered for that type afterwards wins at its next put, and
// the plain form is back once it is removed.
TEST(RpcemRegistry, SerialiserRegisteredAfterInlinePutsWins)
{
    const auto check = [](auto sample) {
        using T = decltype(sample);
        CRpcContainer c;
        for (int i = 0; i < 100; ++i)
            c.Put(sample);
        const auto save = [](CRpcContainer& k, const void*) -> CRpcContainer& { return k.Put(std::string("custom")); };
        const auto load = [](CRpcContainer& k, void*) -> CRpcContainer& { return k; };
        {
            const CRpcCustomSerial reg(typeid(T), save, load);
            ASSERT_TRUE(reg.IsRegistered());
            c.Put(sample);
            EXPECT_EQ(c.size(), 101u) << typeid(T).name();
            EXPECT_EQ(c.back().Tag(), kRpcTagString) << typeid(T).name();
        }
        c.Put(sample);
        EXPECT_EQ(c.back().Tag(), rpcem_detail::kPlainTag<T>) << typeid(T).name();
        EXPECT_EQ(c.size(), 102u) << typeid(T).name();
    };
    check(std::uint8_t{1});
    check(std::int16_t{2});
    check(std::int32_t{3});
    check(std::uint64_t{4});
    check(double{5});
}

// A serialiser for a string or a plain type wins however it got into the
// registry: by a registration, or put into the map handed out.
TEST(RpcemRegistry, SerialiserForAStringPutIntoTheMapWins)
{
    CRpcContainer c;
    c.Put(std::string("plain"));
    EXPECT_EQ(c.back().Tag(), kRpcTagString);
    const auto save = [](CRpcContainer& k, const void* o) -> CRpcContainer& {
        const auto n = static_cast<std::int32_t>(static_cast<const std::string*>(o)->size());
        return k.Put(n);
    };
    const auto load = [](CRpcContainer& k, void* o) -> CRpcContainer& {
        std::int32_t n = 0;
        k.Get(n);
        static_cast<std::string*>(o)->assign(static_cast<std::size_t>(n), 'x');
        return k;
    };
    const std::string name = RpcReadableName(typeid(std::string));
    GetCustomStructMap()[name] = CCustomStructDescr{&typeid(std::string), save, load};
    c.Put(std::string("abc"));
    EXPECT_EQ(c.back().Tag(), 7);
    std::string s;
    c.pop_front();
    c.Get(s);
    EXPECT_EQ(s, "xxx");
    GetCustomStructMap().erase(name);
    c.Put(std::string("again"));
    EXPECT_EQ(c.back().Tag(), kRpcTagString);
}
