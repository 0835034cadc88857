// Record access by name over an arbitrary dictionary: the fuzzer's bytes are
// the dictionary's rows (records, fields, sets, members, keys), answered to
// the dictionary client's cache by the downloads below instead of a server;
// the tables built over them load their fields and give every field's text,
// its members and elements, and their set tables. A malformed row may only
// be refused with a CUsrvLiteEx: any other exception, a crash, an overrun or
// an allocation past the fuzzer's limit is a finding.
//
// Input: a sequence of rows, each a tag byte (its value modulo 5 picks the
// table: record, field, set, member, key) and the row's numbers as
// little-endian 16-bit values in the order of the row's layout (a field row
// starts with its key and type bytes and ends with one byte choosing its
// name from a few, so that names repeat). At most kMaxRows rows per table.
// What follows the last whole row fills the tables' record buffers.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbyname/logsink.h"
#include "dbyname/table.h"
#include "rpcem/usrvliteex.h"
#include "zkdict32.h"
#include "zvk_status.h"

namespace {

constexpr std::size_t kMaxRows = 48;
constexpr std::uint16_t kSession = 0x7A7A;
constexpr std::int32_t kDb = (static_cast<std::int32_t>(kSession) << 16) | 1;

struct Rows {
    std::vector<DICT_RT> rt;
    std::vector<DICT_FD> fd;
    std::vector<DICT_ST> st;
    std::vector<DICT_MT> mt;
    std::vector<DICT_KT> kt;
    std::vector<std::uint8_t> data;
};

Rows g_rows;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool has(std::size_t n) const { return size_ - pos_ >= n; }
    std::uint8_t byte() { return data_[pos_++]; }
    std::int16_t i16()
    {
        const auto v = static_cast<std::int16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::vector<std::uint8_t> rest() const { return {data_ + pos_, data_ + size_}; }
    std::size_t position() const { return pos_; }
    void rewind(std::size_t pos) { pos_ = pos; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void name(char (&field)[3][32], const char* format, unsigned n) { std::snprintf(field[0], sizeof field[0], format, n); }

Rows parse(const std::uint8_t* data, std::size_t size)
{
    Rows rows;
    Reader in(data, size);
    static constexpr std::size_t kBytes[] = {12, 21, 12, 8, 8};
    while (in.has(1)) {
        const std::size_t at = in.position();
        const unsigned table = in.byte() % 5;
        if (!in.has(kBytes[table])) {
            in.rewind(at);
            break;
        }
        switch (table) {
        case 0: {
            DICT_RT r{};
            r.file = in.i16();
            r.len = in.i16();
            r.data = in.i16();
            r.fields = in.i16();
            r.fdtot = in.i16();
            r.flags = in.i16();
            name(r.name, "R%u", static_cast<unsigned>(rows.rt.size()));
            if (rows.rt.size() < kMaxRows)
                rows.rt.push_back(r);
            break;
        }
        case 1: {
            DICT_FD f{};
            f.key = static_cast<std::int8_t>(in.byte());
            f.type = in.byte();
            f.len = in.i16();
            for (std::int16_t& d : f.dim)
                d = in.i16();
            f.keyfile = static_cast<std::uint16_t>(in.i16());
            f.keyno = static_cast<std::uint16_t>(in.i16());
            f.ptr = in.i16();
            f.rec = in.i16();
            f.flags = in.i16();
            name(f.name, "F%u", in.byte() % 8u);
            if (rows.fd.size() < kMaxRows)
                rows.fd.push_back(f);
            break;
        }
        case 2: {
            DICT_ST s{};
            s.order = in.i16();
            s.own_rt = in.i16();
            s.own_ptr = in.i16();
            s.members = in.i16();
            s.memtot = in.i16();
            s.flags = in.i16();
            name(s.name, "S%u", static_cast<unsigned>(rows.st.size()));
            if (rows.st.size() < kMaxRows)
                rows.st.push_back(s);
            break;
        }
        case 3: {
            DICT_MT m{};
            m.record = in.i16();
            m.mem_ptr = in.i16();
            m.sort_fld = in.i16();
            m.totsf = in.i16();
            if (rows.mt.size() < kMaxRows)
                rows.mt.push_back(m);
            break;
        }
        default: {
            DICT_KT k{};
            k.key = in.i16();
            k.field = in.i16();
            k.ptr = in.i16();
            k.reserved = in.i16();
            if (rows.kt.size() < kMaxRows)
                rows.kt.push_back(k);
        }
        }
    }
    rows.data = in.rest();
    return rows;
}

template <class Row>
std::int16_t answer(const std::vector<Row>& rows, std::int16_t index, Row* buffer)
{
    if (!buffer)
        return S_INVNULL;
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size())
        return S_INVNUM;
    *buffer = rows[static_cast<std::size_t>(index)];
    return S_OKAY;
}

// A CUsrvLiteEx is the one refusal allowed; anything else leaves.
template <class F>
void refusable(F f)
{
    try {
        f();
    } catch (const CUsrvLiteEx&) {
    }
}

void fieldTexts(ucField& f, int depth)
{
    refusable([&] { (void)f.ToText(false); });
    refusable([&] { (void)f.ToText(true); });
    refusable([&] {
        if (f.SubFieldCount() > 0)
            (void)f.SubFieldName(0);
    });
    if (depth < 2 && f.DimensionCount() > 0)
        for (int i : {0, static_cast<int>(f.Dimension(0)) - 1})
            refusable([&] { fieldTexts(f.GetElement(i), depth + 1); });
}

void tableTexts(ucTable& t)
{
    const std::vector<std::uint8_t>& data = g_rows.data;
    if (std::uint8_t* record = t.RecordData(); record && !data.empty())
        for (std::size_t i = 0; i < t.BufferSize(); ++i)
            record[i] = data[i % data.size()];
    refusable([&] { (void)t.FieldCount(); });
    // Every field of the dictionary by its name, whichever record it names:
    // the table's own fields answer, the others are unknown or refused.
    for (std::size_t i = 0; i < g_rows.fd.size(); ++i) {
        const std::string n = t.FieldName(static_cast<std::int16_t>(i));
        refusable([&] {
            if (t.HasField(n.c_str()))
                fieldTexts(t.GetElement(n), 0);
            else
                (void)t.GetElement(n);
        });
    }
    refusable([&] { (void)t.MemberSetCount(); });
    refusable([&] { (void)t.OwnedSetNumber(0); });
}

} // namespace

// The dictionary downloads of the client's cache, answered from the rows.
extern "C" {

ZVK_EXPORT int16_t ZKAPI d_dict_sizes(DICT_SIZES* buffer, int32_t)
{
    if (!buffer)
        return S_INVNULL;
    *buffer = DICT_SIZES{};
    std::strcpy(buffer->name, "FUZZ");
    buffer->rt = static_cast<std::int16_t>(g_rows.rt.size());
    buffer->fd = static_cast<std::int16_t>(g_rows.fd.size());
    buffer->st = static_cast<std::int16_t>(g_rows.st.size());
    buffer->mt = static_cast<std::int16_t>(g_rows.mt.size());
    buffer->kt = static_cast<std::int16_t>(g_rows.kt.size());
    return S_OKAY;
}
ZVK_EXPORT int16_t ZKAPI d_dict_ft(int16_t, DICT_FT*, int32_t) { return S_INVNUM; }
ZVK_EXPORT int16_t ZKAPI d_dict_rt(int16_t index, DICT_RT* buffer, int32_t) { return answer(g_rows.rt, index, buffer); }
ZVK_EXPORT int16_t ZKAPI d_dict_fd(int16_t index, DICT_FD* buffer, int32_t) { return answer(g_rows.fd, index, buffer); }
ZVK_EXPORT int16_t ZKAPI d_dict_st(int16_t index, DICT_ST* buffer, int32_t) { return answer(g_rows.st, index, buffer); }
ZVK_EXPORT int16_t ZKAPI d_dict_mt(int16_t index, DICT_MT* buffer, int32_t) { return answer(g_rows.mt, index, buffer); }
ZVK_EXPORT int16_t ZKAPI d_dict_srt(int16_t, DICT_SRT*, int32_t) { return S_INVNUM; }
ZVK_EXPORT int16_t ZKAPI d_dict_kt(int16_t index, DICT_KT* buffer, int32_t) { return answer(g_rows.kt, index, buffer); }
ZVK_EXPORT int16_t ZKAPI d_dict_fs(int16_t, FILE_STAT*, int32_t) { return S_INVNUM; }
ZVK_EXPORT int16_t ZKAPI d_dict_rec_sizes(int32_t*, int16_t, int32_t) { return S_INVNUM; }
ZVK_EXPORT int16_t ZKAPI d_dict_fld_sizes(uint16_t*, int16_t, int32_t) { return S_INVNUM; }
ZVK_EXPORT int16_t ZKAPI d_dict_pz(int16_t, void*, int32_t, int32_t) { return S_INVNUM; }

} // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        zvk::dbyname::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    g_rows = parse(data, size);
    c_freedict(kDb);
    for (std::size_t r = 0; r <= g_rows.rt.size(); ++r) {
        ucTable t(static_cast<std::int16_t>(10000 + r), static_cast<std::int16_t>(kSession), kDb);
        tableTexts(t);
    }
    for (std::size_t s = 0; s < g_rows.st.size(); ++s) {
        const auto set = static_cast<std::int16_t>(20000 + s);
        ucTable member(static_cast<std::int16_t>(10000), static_cast<std::int16_t>(kSession), kDb);
        refusable([&] {
            ucTable owner(set, &member);
            tableTexts(owner);
        });
        refusable([&] {
            ucTable side(&member, set, "");
            tableTexts(side);
        });
    }
    c_freedict(kDb);
    return 0;
}
