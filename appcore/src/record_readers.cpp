/*
 * Decodes the app's records from a JsonTape: connection definitions, polls, slave maps, write
 * operations and table names. Each reader takes the tape index of a node, checks its type, and
 * returns the value or an error message, stopping at the first failure. A record may come as an
 * object keyed by member name or as an array in member order, both handled by read_fields; a
 * tagged union is first resolved by tagged_from, which tells read_fields which member or leading
 * element to skip. Names turn into enumerators and variants by their index in the tables of
 * record_names. Path only changes whether an empty object may stand for a unit value and the
 * wording of one message.
 */
#include "record_readers.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "decode_messages.hpp"
#include "record_names.hpp"

namespace quelmar::app::tape {

namespace {

using modbus::Err;
using Status = modbus::Result<void, std::string>;

// The width written into messages; only the four instantiated widths are named.
template <class T>
constexpr std::string_view width_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
}

// Converts on assignment, e.g. a decoded uint8 into an optional field; on error the field is left
// as it was.
template <class T, class U>
Status set(T& field, Decoded<U>&& decoded) {
    if (!decoded) return Err{std::move(decoded).error()};
    field = T(std::move(decoded).value());
    return {};
}

// Every record accepts both the object and the array form.
bool is_struct(const JsonTape& t, std::size_t i) {
    return t[i].type == JsonType::Object || t[i].type == JsonType::Array;
}

// One member of a record: its key, and whether it may be left out of the object form and off
// the end of the positional form.
struct Member {
    std::string_view name;
    bool object_default = false;
    bool array_default = false;
};

// Where a record's members stand: an object or an array, less the tag when the record is the
// variant of a tagged union.
struct Fields {
    // Tape index of the object or array that holds the members.
    std::size_t node;
    std::string_view tag_key{};        // left out of the object form
    std::size_t leading_elements = 0;  // left off the front of the positional form
};

// Goes through the members of an object in the tape's order (document order, or byte order of
// the keys for a parsed argument), or through the elements of an array, handing each listed
// member to `decode` by its index; then refuses a missing required member.
template <std::size_t N, class Decode>
Status read_fields(const JsonTape& t, Fields f, const std::array<Member, N>& members,
                   std::string_view length_phrase, Path path, Decode&& decode) {
    const auto& node = t[f.node];
    if (node.type == JsonType::Object) {
        std::array<bool, N> seen{};
        // node.b is one past the object's last node; keys and values alternate from the node after
        // it.
        for (std::size_t i = f.node + 1; i < node.b;) {
            const auto key = t.text(i);
            const std::size_t value = i + 1;
            // i moves past the value before any continue, so a skipped tag or an unlisted key
            // still advances the walk.
            i = t.after(value);
            if (!f.tag_key.empty() && key == f.tag_key) continue;
            // k is the member's index, or N for a key that is not listed; such keys are ignored
            // rather than refused.
            const auto k = static_cast<std::size_t>(
                std::find_if(members.begin(), members.end(),
                             [key](const Member& m) { return m.name == key; }) -
                members.begin());
            if (k == N) continue;
            // Only listed keys are checked for repeats.
            if (seen[k]) return Err{messages::duplicate_field(key)};
            seen[k] = true;
            if (auto s = decode(k, value); !s) return s;
        }
        // A member that is absent yet has object_default keeps the record's default value.
        for (std::size_t k = 0; k < N; ++k) {
            if (!seen[k] && !members[k].object_default) {
                return Err{messages::missing_field(members[k].name)};
            }
        }
        return {};
    }
    std::size_t i = f.node + 1;
    // Skips the tag of a tagged union, when there is one.
    for (std::size_t s = 0; s < f.leading_elements; ++s) i = t.after(i);
    // E.g. a TcpMaster given as ["tcp_master", name, host, port, unit_id, timeout_ms] has a = 6
    // and one leading element, so count is 5: members 0 to 4 are decoded and polls, having
    // array_default, is left as it is.
    const std::size_t count = node.a - f.leading_elements;
    for (std::size_t k = 0; k < N; ++k) {
        if (k < count) {
            if (auto s = decode(k, i); !s) return s;
            i = t.after(i);
        } else if (!members[k].array_default) {
            return Err{messages::invalid_length(k, length_phrase)};
        }
    }
    // Too many elements are refused only after the others were decoded, e.g. 8 elements for the 7
    // of PollDef.
    if (count > N) {
        return Err{messages::invalid_length(count, path == Path::Direct
                                                       ? "fewer elements in array"
                                                       : messages::elements_in_sequence(N))};
    }
    return {};
}

// Needs an array; the elements are decoded in order, and the first failure discards the whole
// list.
template <class T, class Element>
Decoded<std::vector<T>> list_from(const JsonTape& t, std::size_t i, Element&& element) {
    if (t[i].type != JsonType::Array) return Err{messages::invalid_type(t, i, "a sequence")};
    std::vector<T> out;
    // For an array, a is its element count.
    out.reserve(t[i].a);
    // after steps over an element's nested nodes to reach the next element.
    for (std::size_t e = i + 1; e < t[i].b; e = t.after(e)) {
        auto decoded = element(t, e);
        if (!decoded) return Err{std::move(decoded).error()};
        out.push_back(std::move(decoded).value());
    }
    return out;
}

// An enumeration without data: its name as a string, or an object whose one member is keyed by
// the name and holds null (or, on the buffered path, an empty object).
Decoded<std::size_t> unit_variant_from(const JsonTape& t, std::size_t i,
                                       std::span<const std::string_view> names, Path path) {
    // E.g. "even" or {"even": null}; on the buffered path {"even": {}} also passes.
    const auto& node = t[i];
    if (node.type == JsonType::String) return variant_from(t, i, names);
    if (node.type != JsonType::Object) return Err{messages::invalid_type(t, i, "string or map")};
    // Refuses an empty object as well as one with two or more keys.
    if (node.a != 1) return Err{messages::invalid_value("map", "map with a single key")};
    // A one-member object keeps its key right after it and the value right after the key.
    auto variant = variant_from(t, i + 1, names);
    if (!variant) return variant;
    const auto& value = t[i + 2];
    const bool empty_object = value.type == JsonType::Object && value.a == 0;
    if (value.type != JsonType::Null && !(path == Path::Buffered && empty_object)) {
        return Err{messages::invalid_type(t, i + 2, "unit")};
    }
    return variant;
}

// The index is cast straight to E, so the order of names must follow the enumerators.
template <class E>
Decoded<E> enum_from(const JsonTape& t, std::size_t i, std::span<const std::string_view> names,
                     Path path) {
    auto index = unit_variant_from(t, i, names, path);
    if (!index) return Err{std::move(index).error()};
    return static_cast<E>(index.value());
}

// Null means no unit id; any other value must fit eight bits, so 300 is refused.
Decoded<std::optional<std::uint8_t>> optional_unit_id_from(const JsonTape& t, std::size_t i) {
    if (t[i].type == JsonType::Null) return std::optional<std::uint8_t>{};
    auto id = unsigned_from<std::uint8_t>(t, i);
    if (!id) return Err{std::move(id).error()};
    return std::optional<std::uint8_t>{id.value()};
}

// All seven members are required in both forms; path reaches the function's enum reader and the
// too-many message.
Decoded<PollDef> poll_def_from(const JsonTape& t, std::size_t i, Path path) {
    if (!is_struct(t, i)) return Err{messages::invalid_type(t, i, "struct PollDef")};
    static constexpr std::array<Member, 7> members{
        {{"id"}, {"name"}, {"function"}, {"start"}, {"qty"}, {"interval_ms"}, {"enabled"}}};
    PollDef p;
    auto s = read_fields(t, Fields{i}, members, "struct PollDef with 7 elements", path,
                         [&](std::size_t k, std::size_t v) -> Status {
                             switch (k) {
                                 case 0:
                                     return set(p.id, unsigned_from<std::uint64_t>(t, v));
                                 case 1:
                                     return set(p.name, text_from(t, v));
                                 case 2:
                                     return set(p.function, enum_from<PollFunction>(
                                                                t, v, names::poll_functions, path));
                                 case 3:
                                     return set(p.start, unsigned_from<std::uint16_t>(t, v));
                                 case 4:
                                     return set(p.qty, unsigned_from<std::uint16_t>(t, v));
                                 case 5:
                                     return set(p.interval_ms, unsigned_from<std::uint64_t>(t, v));
                                 default:
                                     return set(p.enabled, boolean_from(t, v));
                             }
                         });
    if (!s) return Err{std::move(s).error()};
    return p;
}

// Shared by register and bit ranges; start and values are both required, and record only names the
// type in messages.
template <class Range, class Value>
Decoded<Range> range_from(const JsonTape& t, std::size_t i, std::string_view record,
                          Value&& value) {
    if (!is_struct(t, i)) return Err{messages::invalid_type(t, i, "struct " + std::string(record))};
    static constexpr std::array<Member, 2> members{{{"start"}, {"values"}}};
    Range r;
    auto s =
        read_fields(t, Fields{i}, members, "struct " + std::string(record) + " with 2 elements",
                    Path::Buffered, [&](std::size_t k, std::size_t v) -> Status {
                        if (k == 0) return set(r.start, unsigned_from<std::uint16_t>(t, v));
                        return set(r.values, value(t, v));
                    });
    if (!s) return Err{std::move(s).error()};
    return r;
}

Decoded<RegRange> reg_range_from(const JsonTape& t, std::size_t i) {
    return range_from<RegRange>(t, i, "RegRange", register_values_from);
}

Decoded<BitRange> bit_range_from(const JsonTape& t, std::size_t i) {
    return range_from<BitRange>(t, i, "BitRange", bit_values_from);
}

// Every list is optional: an absent one stays empty, and an array such as [[...]] fills holding
// alone.
Decoded<MapDef> map_def_from(const JsonTape& t, std::size_t i) {
    if (!is_struct(t, i)) return Err{messages::invalid_type(t, i, "struct MapDef")};
    static constexpr std::array<Member, 4> members{{{"holding", true, true},
                                                    {"input", true, true},
                                                    {"coils", true, true},
                                                    {"discrete", true, true}}};
    MapDef m;
    auto s = read_fields(
        t, Fields{i}, members, "", Path::Buffered, [&](std::size_t k, std::size_t v) -> Status {
            switch (k) {
                case 0:
                    return set(m.holding, list_from<RegRange>(t, v, reg_range_from));
                case 1:
                    return set(m.input, list_from<RegRange>(t, v, reg_range_from));
                case 2:
                    return set(m.coils, list_from<BitRange>(t, v, bit_range_from));
                default:
                    return set(m.discrete, list_from<BitRange>(t, v, bit_range_from));
            }
        });
    if (!s) return Err{std::move(s).error()};
    return m;
}

// Polls inside a connection definition are read on the buffered path.
Decoded<std::vector<PollDef>> buffered_polls_from(const JsonTape& t, std::size_t i) {
    return poll_defs_from(t, i, Path::Buffered);
}

// f comes from tagged_from, so the kind tag is skipped in either form; only polls may be left out.
Decoded<TcpMaster> tcp_master_from(const JsonTape& t, Fields f) {
    static constexpr std::array<Member, 6> members{
        {{"name"}, {"host"}, {"port"}, {"unit_id"}, {"timeout_ms"}, {"polls", true, true}}};
    TcpMaster m;
    auto s = read_fields(t, f, members, "struct variant ConnectionDef::TcpMaster with 6 elements",
                         Path::Buffered, [&](std::size_t k, std::size_t v) -> Status {
                             switch (k) {
                                 case 0:
                                     return set(m.name, text_from(t, v));
                                 case 1:
                                     return set(m.host, text_from(t, v));
                                 case 2:
                                     return set(m.port, unsigned_from<std::uint16_t>(t, v));
                                 case 3:
                                     return set(m.unit_id, unsigned_from<std::uint8_t>(t, v));
                                 case 4:
                                     return set(m.timeout_ms, unsigned_from<std::uint64_t>(t, v));
                                 default:
                                     return set(m.polls, buffered_polls_from(t, v));
                             }
                         });
    if (!s) return Err{std::move(s).error()};
    return m;
}

// Only polls may be left out; parity is read on the buffered path like the other enum members of a
// definition.
Decoded<RtuMaster> rtu_master_from(const JsonTape& t, Fields f) {
    static constexpr std::array<Member, 9> members{{{"name"},
                                                    {"port"},
                                                    {"baud"},
                                                    {"data_bits"},
                                                    {"parity"},
                                                    {"stop_bits"},
                                                    {"unit_id"},
                                                    {"timeout_ms"},
                                                    {"polls", true, true}}};
    RtuMaster m;
    auto s = read_fields(
        t, f, members, "struct variant ConnectionDef::RtuMaster with 9 elements", Path::Buffered,
        [&](std::size_t k, std::size_t v) -> Status {
            switch (k) {
                case 0:
                    return set(m.name, text_from(t, v));
                case 1:
                    return set(m.port, text_from(t, v));
                case 2:
                    return set(m.baud, unsigned_from<std::uint32_t>(t, v));
                case 3:
                    return set(m.data_bits, unsigned_from<std::uint8_t>(t, v));
                case 4:
                    return set(m.parity, enum_from<Parity>(t, v, names::parities, Path::Buffered));
                case 5:
                    return set(m.stop_bits, unsigned_from<std::uint8_t>(t, v));
                case 6:
                    return set(m.unit_id, unsigned_from<std::uint8_t>(t, v));
                case 7:
                    return set(m.timeout_ms, unsigned_from<std::uint64_t>(t, v));
                default:
                    return set(m.polls, buffered_polls_from(t, v));
            }
        });
    if (!s) return Err{std::move(s).error()};
    return m;
}

Decoded<TcpSlave> tcp_slave_from(const JsonTape& t, Fields f) {
    // unit_id may be left out of the object form only: in the positional form it stands before
    // map and must be given, null meaning absent.
    static constexpr std::array<Member, 5> members{
        {{"name"}, {"bind_host"}, {"bind_port"}, {"unit_id", true, false}, {"map", true, true}}};
    TcpSlave s;
    auto status =
        read_fields(t, f, members, "struct variant ConnectionDef::TcpSlave with 5 elements",
                    Path::Buffered, [&](std::size_t k, std::size_t v) -> Status {
                        switch (k) {
                            case 0:
                                return set(s.name, text_from(t, v));
                            case 1:
                                return set(s.bind_host, text_from(t, v));
                            case 2:
                                return set(s.bind_port, unsigned_from<std::uint16_t>(t, v));
                            case 3:
                                return set(s.unit_id, optional_unit_id_from(t, v));
                            default:
                                return set(s.map, map_def_from(t, v));
                        }
                    });
    if (!status) return Err{std::move(status).error()};
    return s;
}

// A tagged union: an object holding the tag member among the others, or an array whose first
// element is the tag. The tag is resolved as soon as it is met; the other members are decoded
// only afterwards, as the chosen variant's.
struct Tagged {
    // Index of the resolved variant in the names table.
    std::size_t variant;
    // Where the variant's own members are read from, with the tag set apart.
    Fields fields;
};

Decoded<Tagged> tagged_from(const JsonTape& t, std::size_t i, std::string_view tag_key,
                            std::string_view expectation, std::span<const std::string_view> names) {
    const auto& node = t[i];
    if (node.type == JsonType::Array) {
        // An empty array has no tag to read.
        if (node.a == 0) return Err{messages::missing_field(tag_key)};
        auto variant = variant_from(t, i + 1, names);
        if (!variant) return Err{std::move(variant).error()};
        // One leading element: the tag comes first and is not a member of the variant.
        return Tagged{variant.value(), Fields{i, {}, 1}};
    }
    if (node.type != JsonType::Object) return Err{messages::invalid_type(t, i, expectation)};
    std::optional<std::size_t> variant;
    // Steps over a key and its value at a time, so the tag may stand anywhere among the members.
    for (std::size_t m = i + 1; m < node.b; m = t.after(m + 1)) {
        if (t.text(m) != tag_key) continue;
        // A second tag is refused even if it names the same variant.
        if (variant) return Err{messages::duplicate_field(tag_key)};
        auto resolved = variant_from(t, m + 1, names);
        if (!resolved) return Err{std::move(resolved).error()};
        variant = resolved.value();
    }
    if (!variant) return Err{messages::missing_field(tag_key)};
    // The tag key is passed on so that read_fields skips it instead of treating it as a member.
    return Tagged{*variant, Fields{i, tag_key, 0}};
}

// Turns a decoded alternative into the union that holds it, keeping any error.
template <class Variant, class Out>
Decoded<Out> widen(Decoded<Variant>&& decoded) {
    if (!decoded) return Err{std::move(decoded).error()};
    return Out{std::move(decoded).value()};
}

// Member 0 is addr for a single coil or register and start for several; if constexpr picks the
// field each Op has, and value decodes member 1.
template <class Op, class Value>
Decoded<WriteOp> write_variant_from(const JsonTape& t, Fields f, std::string_view variant,
                                    std::array<Member, 2> members, Value&& value) {
    Op op{};
    auto s = read_fields(t, f, members,
                         "struct variant WriteOp::" + std::string(variant) + " with 2 elements",
                         Path::Buffered, [&](std::size_t k, std::size_t v) -> Status {
                             if (k == 0) {
                                 if constexpr (std::is_same_v<Op, write_op::Coil> ||
                                               std::is_same_v<Op, write_op::Register>) {
                                     return set(op.addr, unsigned_from<std::uint16_t>(t, v));
                                 } else {
                                     return set(op.start, unsigned_from<std::uint16_t>(t, v));
                                 }
                             }
                             if constexpr (std::is_same_v<Op, write_op::Coil>) {
                                 return set(op.on, value(t, v));
                             } else if constexpr (std::is_same_v<Op, write_op::Register>) {
                                 return set(op.value, value(t, v));
                             } else {
                                 return set(op.values, value(t, v));
                             }
                         });
    if (!s) return Err{std::move(s).error()};
    return WriteOp{std::move(op)};
}

}  // namespace

// For an Unsigned node a holds the number, e.g. 70000 is refused as a u16.
template <class T>
Decoded<T> unsigned_from(const JsonTape& t, std::size_t i) {
    const auto& node = t[i];
    if (node.type == JsonType::Unsigned) {
        if (node.a > std::numeric_limits<T>::max()) {
            return Err{messages::invalid_value(messages::describe(t, i), width_name<T>())};
        }
        return static_cast<T>(node.a);
    }
    // A negative number is a wrong value, not a wrong type, for an unsigned field.
    if (node.type == JsonType::Negative) {
        return Err{messages::invalid_value(messages::describe(t, i), width_name<T>())};
    }
    return Err{messages::invalid_type(t, i, width_name<T>())};
}

// The four widths are instantiated here, matching the names width_name gives.
template Decoded<std::uint8_t> unsigned_from<std::uint8_t>(const JsonTape&, std::size_t);
template Decoded<std::uint16_t> unsigned_from<std::uint16_t>(const JsonTape&, std::size_t);
template Decoded<std::uint32_t> unsigned_from<std::uint32_t>(const JsonTape&, std::size_t);
template Decoded<std::uint64_t> unsigned_from<std::uint64_t>(const JsonTape&, std::size_t);

Decoded<std::string> text_from(const JsonTape& t, std::size_t i) {
    if (t[i].type != JsonType::String) return Err{messages::invalid_type(t, i, "a string")};
    return std::string(t.text(i));
}

Decoded<bool> boolean_from(const JsonTape& t, std::size_t i) {
    if (t[i].type != JsonType::Boolean) return Err{messages::invalid_type(t, i, "a boolean")};
    // For a Boolean node, a holds the truth value.
    return t[i].a != 0;
}

// The match is exact and case-sensitive; e.g. "rtu_master" gives 1.
Decoded<std::size_t> variant_from(const JsonTape& t, std::size_t i,
                                  std::span<const std::string_view> names) {
    if (t[i].type != JsonType::String) {
        return Err{messages::invalid_type(t, i, "variant identifier")};
    }
    const auto text = t.text(i);
    const auto found = std::find(names.begin(), names.end(), text);
    if (found == names.end()) return Err{messages::unknown_variant(text, names)};
    return static_cast<std::size_t>(found - names.begin());
}

// The tag key is "kind": variant 0 is a TCP master, 1 an RTU master, any other index a TCP slave.
Decoded<ConnectionDef> connection_def_from(const JsonTape& t, std::size_t i) {
    auto tagged =
        tagged_from(t, i, "kind", "internally tagged enum ConnectionDef", names::connection_kinds);
    if (!tagged) return Err{std::move(tagged).error()};
    const auto f = tagged.value().fields;
    switch (tagged.value().variant) {
        case 0:
            return widen<TcpMaster, ConnectionDef>(tcp_master_from(t, f));
        case 1:
            return widen<RtuMaster, ConnectionDef>(rtu_master_from(t, f));
        default:
            return widen<TcpSlave, ConnectionDef>(tcp_slave_from(t, f));
    }
}

Decoded<std::vector<PollDef>> poll_defs_from(const JsonTape& t, std::size_t i, Path path) {
    // path is captured so that every element is read on the same path.
    return list_from<PollDef>(
        t, i, [path](const JsonTape& t, std::size_t e) { return poll_def_from(t, e, path); });
}

// The tag key is "op", e.g. {"op": "register", "addr": 10, "value": 5} writes 5 to address 10.
Decoded<WriteOp> write_op_from(const JsonTape& t, std::size_t i) {
    auto tagged = tagged_from(t, i, "op", "internally tagged enum WriteOp", names::write_ops);
    if (!tagged) return Err{std::move(tagged).error()};
    const auto f = tagged.value().fields;
    switch (tagged.value().variant) {
        case 0:
            return write_variant_from<write_op::Coil>(t, f, "Coil", {{{"addr"}, {"on"}}},
                                                      boolean_from);
        case 1:
            return write_variant_from<write_op::Register>(t, f, "Register", {{{"addr"}, {"value"}}},
                                                          unsigned_from<std::uint16_t>);
        case 2:
            return write_variant_from<write_op::Coils>(t, f, "Coils", {{{"start"}, {"values"}}},
                                                       bit_values_from);
        default:
            return write_variant_from<write_op::Registers>(
                t, f, "Registers", {{{"start"}, {"values"}}}, register_values_from);
    }
}

Decoded<RegisterTable> register_table_from(const JsonTape& t, std::size_t i) {
    // On the direct path the object form of a table name takes only null as its value.
    return enum_from<RegisterTable>(t, i, names::register_tables, Path::Direct);
}

Decoded<BitTable> bit_table_from(const JsonTape& t, std::size_t i) {
    return enum_from<BitTable>(t, i, names::bit_tables, Path::Direct);
}

// Each value must fit sixteen bits.
Decoded<std::vector<std::uint16_t>> register_values_from(const JsonTape& t, std::size_t i) {
    return list_from<std::uint16_t>(t, i, unsigned_from<std::uint16_t>);
}

// Each value must be a JSON boolean; numbers are refused.
Decoded<std::vector<bool>> bit_values_from(const JsonTape& t, std::size_t i) {
    return list_from<bool>(t, i, boolean_from);
}

}  // namespace quelmar::app::tape
