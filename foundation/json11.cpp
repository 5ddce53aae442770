/*
 * Provides json11's Json value on top of an immutable, shared node that holds a variant, with a
 * null node pointer standing for JSON null. Parsing runs nlohmann's SAX parser into tree_builder,
 * which builds the tree bottom-up. Each container is collected in a stack frame and becomes a Json
 * when it closes. dump writes json11's text form, and the accessors return static empty values
 * when the stored type differs. Integers are stored as long long and fractions as double;
 * comparison and dumping keep this distinction.
 */
#include "foundation/json11.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <variant>

namespace json11 {

// Numbers keep whether they were integers so that they dump as json11 does.
struct Json::node {
    // The order of these alternatives is what type() maps from index(): 0 bool, 1 and 2 numbers, 3
    // string, 4 array, 5 object.
    std::variant<bool, long long, double, std::string, array, object> data;
};

namespace {

// json11 refuses deeper documents; the limit also bounds recursion in dump,
// comparison and destruction.
constexpr int max_depth = 200;

// Function-local statics outlive any Json, so the accessors can return references to them for
// missing or wrong-typed values.
const std::string& empty_string()
{
    static const std::string s;
    return s;
}

const Json::array& empty_array()
{
    static const Json::array a;
    return a;
}

const Json::object& empty_object()
{
    static const Json::object o;
    return o;
}

const Json& null_json()
{
    static const Json n;
    return n;
}

// Converts without undefined behaviour: NaN gives 0, and values at or beyond the limits clamp to
// them. For long long, max() rounds up to 2^63 as a double, so 1e19 clamps. Values in range
// truncate toward zero: -3.7 gives -3.
template <class T>
T clamp_to(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

void dump_string(const std::string& s, std::string& out)
{
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto ch = static_cast<unsigned char>(s[i]);
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else if (ch == '\b') {
            out += "\\b";
        } else if (ch == '\f') {
            out += "\\f";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else if (ch == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
            // U+2028 and U+2029 end lines in JavaScript.
            out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(ch);
        }
    }
    out += '"';
}

void dump_double(double d, std::string& out)
{
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // printf("%.17g"), json11's own form, with a point for the decimal
    // separator whatever the C locale. (std::to_chars would add 180 KiB of
    // conversion tables to the executable.)
    char buf[40];
    // %.17g keeps enough digits for the double to read back exactly, so 0.1 dumps as
    // "0.10000000000000001". 40 bytes holds the longest form, and a negative return adds nothing.
    const int n = std::snprintf(buf, sizeof buf, "%.17g", d);
    for (int i = 0; i < n; ++i)
        if (buf[i] == ',')
            buf[i] = '.';
    out.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

// Builds our value tree from nlohmann's SAX events.
class tree_builder {
public:
    using nj = nlohmann::json;

    // Holds the finished top-level value once the outermost value has been added.
    Json result;
    // The first failure message; it is kept even if later callbacks fail too.
    std::string error;

    bool null() { return add(Json()); }
    bool boolean(bool v) { return add(Json(v)); }
    // Only values in int range are stored as integers; 3000000000 becomes the double 3e9, which
    // still dumps as "3000000000".
    bool number_integer(nj::number_integer_t v)
    {
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return add(Json(static_cast<int>(v)));
        return add(Json(static_cast<double>(v)));
    }
    bool number_unsigned(nj::number_unsigned_t v)
    {
        if (v <= static_cast<nj::number_unsigned_t>(std::numeric_limits<int>::max()))
            return add(Json(static_cast<int>(v)));
        return add(Json(static_cast<double>(v)));
    }
    bool number_float(nj::number_float_t v, const nj::string_t&) { return add(Json(static_cast<double>(v))); }
    bool string(nj::string_t& v) { return add(Json(std::move(v))); }
    // Returning false stops sax_parse at this event.
    bool binary(nj::binary_t&) { return fail("binary values are not supported"); }

    bool start_object(std::size_t) { return open(true); }
    bool key(nj::string_t& k)
    {
        // The key waits in the current frame until add moves it out together with the member's
        // value.
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex)
    {
        // Drop the "[json.exception.parse_error.101] " prefix.
        std::string what = ex.what();
        if (!what.empty() && what[0] == '[') {
            const auto end = what.find("] ");
            if (end != std::string::npos)
                what.erase(0, end + 2);
        }
        // Goes through fail, so only the first error is kept.
        return fail(what);
    }

private:
    // is_object chooses which of items or members collects the children; key holds the pending
    // member name between key() and its value.
    struct frame {
        bool is_object;
        Json::array items;
        Json::object members;
        std::string key;
    };

    bool fail(std::string text)
    {
        if (error.empty())
            error = std::move(text);
        return false;
    }

    bool open(bool is_object)
    {
        // Refuses the 201st open container: 200 nested arrays parse, 201 do not.
        if (static_cast<int>(stack_.size()) >= max_depth)
            return fail("exceeded maximum nesting depth");
        stack_.push_back(frame{is_object, {}, {}, {}});
        return true;
    }

    bool close()
    {
        // The frame is moved out before pop_back, because add must then attach the finished
        // container to the new top frame, or make it the result if no frame is left.
        frame f = std::move(stack_.back());
        stack_.pop_back();
        return add(f.is_object ? Json(std::move(f.members)) : Json(std::move(f.items)));
    }

    bool add(Json v)
    {
        if (stack_.empty()) {
            result = std::move(v);
        } else if (stack_.back().is_object) {
            // Like json11, a repeated key keeps its last value.
            stack_.back().members.insert_or_assign(std::move(stack_.back().key), std::move(v));
        } else {
            stack_.back().items.push_back(std::move(v));
        }
        return true;
    }

    std::vector<frame> stack_;
};

}  // namespace

Json::Json(double v) : ptr_(std::make_shared<node>(node{v})) {}
// An int is widened to long long, so every integer, whatever its source type, uses the same
// variant alternative.
Json::Json(int v) : ptr_(std::make_shared<node>(node{static_cast<long long>(v)})) {}
Json::Json(long long v) : ptr_(std::make_shared<node>(node{v})) {}
Json::Json(bool v) : ptr_(std::make_shared<node>(node{v})) {}
Json::Json(const std::string& v) : ptr_(std::make_shared<node>(node{v})) {}
Json::Json(std::string&& v) : ptr_(std::make_shared<node>(node{std::move(v)})) {}
Json::Json(const char* v) : ptr_(std::make_shared<node>(node{std::string(v ? v : "")})) {}
Json::Json(std::string_view v) : ptr_(std::make_shared<node>(node{std::string(v)})) {}
Json::Json(const array& v) : ptr_(std::make_shared<node>(node{v})) {}
Json::Json(array&& v) : ptr_(std::make_shared<node>(node{std::move(v)})) {}
Json::Json(const object& v) : ptr_(std::make_shared<node>(node{v})) {}
Json::Json(object&& v) : ptr_(std::make_shared<node>(node{std::move(v)})) {}

Json::Type Json::type() const noexcept
{
    if (!ptr_)
        return NUL;
    switch (ptr_->data.index()) {
        case 0:
            return BOOL;
        case 1:
        case 2:
            return NUMBER;
        case 3:
            return STRING;
        case 4:
            return ARRAY;
        default:
            return OBJECT;
    }
}

double Json::number_value() const noexcept
{
    if (!ptr_)
        return 0;
    // Integers above 2^53 may lose precision when converted to double.
    if (auto i = std::get_if<long long>(&ptr_->data))
        return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&ptr_->data))
        return *d;
    return 0;
}

int Json::int_value() const noexcept
{
    if (!ptr_)
        return 0;
    // An integer outside int range clamps: 3000000000 gives INT_MAX.
    if (auto i = std::get_if<long long>(&ptr_->data)) {
        if (*i < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        if (*i > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        return static_cast<int>(*i);
    }
    if (auto d = std::get_if<double>(&ptr_->data))
        return clamp_to<int>(*d);
    return 0;
}

long long Json::int64_value() const noexcept
{
    if (!ptr_)
        return 0;
    if (auto i = std::get_if<long long>(&ptr_->data))
        return *i;
    if (auto d = std::get_if<double>(&ptr_->data))
        return clamp_to<long long>(*d);
    return 0;
}

bool Json::bool_value() const noexcept
{
    if (!ptr_)
        return false;
    auto b = std::get_if<bool>(&ptr_->data);
    // Any non-bool value, including numbers and strings, reads as false.
    return b && *b;
}

const std::string& Json::string_value() const noexcept
{
    if (ptr_) {
        if (auto s = std::get_if<std::string>(&ptr_->data))
            return *s;
    }
    return empty_string();
}

const Json::array& Json::array_items() const noexcept
{
    if (ptr_) {
        if (auto a = std::get_if<array>(&ptr_->data))
            return *a;
    }
    return empty_array();
}

const Json::object& Json::object_items() const noexcept
{
    if (ptr_) {
        if (auto o = std::get_if<object>(&ptr_->data))
            return *o;
    }
    return empty_object();
}

const Json& Json::operator[](std::size_t i) const noexcept
{
    const auto& a = array_items();
    // For a non-array, array_items() is empty, so any index gives null.
    return i < a.size() ? a[i] : null_json();
}

const Json& Json::operator[](const std::string& key) const noexcept
{
    const auto& o = object_items();
    const auto it = o.find(key);
    return it != o.end() ? it->second : null_json();
}

void Json::dump(std::string& out) const
{
    if (!ptr_) {
        out += "null";
        return;
    }
    const auto& d = ptr_->data;
    if (auto b = std::get_if<bool>(&d)) {
        out += *b ? "true" : "false";
    } else if (auto i = std::get_if<long long>(&d)) {
        // Integers print with no fraction; a double with a whole value prints the same way, so 1
        // and 1.0 both dump as "1".
        out += std::to_string(*i);
    } else if (auto r = std::get_if<double>(&d)) {
        dump_double(*r, out);
    } else if (auto s = std::get_if<std::string>(&d)) {
        dump_string(*s, out);
    } else if (auto a = std::get_if<array>(&d)) {
        out += '[';
        bool first = true;
        for (const auto& item : *a) {
            if (!first)
                out += ", ";
            item.dump(out);
            first = false;
        }
        out += ']';
    } else if (auto o = std::get_if<object>(&d)) {
        out += '{';
        bool first = true;
        // std::map iterates in key order, which gives json11's sorted output.
        for (const auto& [k, v] : *o) {
            if (!first)
                out += ", ";
            dump_string(k, out);
            out += ": ";
            v.dump(out);
            first = false;
        }
        out += '}';
    }
}

Json Json::parse(const std::string& in, std::string& err, JsonParse strategy)
{
    // Clearing err first means a successful parse leaves it empty.
    err.clear();
    // nlohmann's lexer reads a NUL byte as the end of input and would ignore what follows.
    if (const auto nul = in.find('\0'); nul != std::string::npos) {
        // For example, "1\0x" is refused with the message "unexpected NUL character at byte 1".
        err = "unexpected NUL character at byte " + std::to_string(nul);
        return Json();
    }
    try {
        tree_builder builder;
        // The strict flag makes any content after the value an error; comments are skipped only in
        // COMMENTS mode.
        const bool ok = nlohmann::json::sax_parse(in, &builder, nlohmann::json::input_format_t::json, true,
                                                  strategy == JsonParse::COMMENTS);
        if (ok && builder.error.empty())
            return std::move(builder.result);
        err = builder.error.empty() ? std::string("parse error") : std::move(builder.error);
    } catch (const std::bad_alloc&) {
        err = "out of memory";
    } catch (const std::exception& e) {
        err = e.what();
    } catch (...) {
        err = "parse error";
    }
    // Covers an exception whose what() is empty, so a failure never leaves err empty.
    if (err.empty())
        err = "parse error";
    return Json();
}

Json Json::parse(const char* in, std::string& err, JsonParse strategy)
{
    if (!in) {
        err = "null input";
        return Json();
    }
    // Copying from a C string stops at its first NUL.
    return parse(std::string(in), err, strategy);
}

bool Json::operator==(const Json& rhs) const noexcept
{
    // Shared contents, or two null values, are equal without looking inside.
    if (ptr_ == rhs.ptr_)
        return true;
    if (type() != rhs.type())
        return false;
    // The types are equal at this point, so a null pointer on either side means both are NUL.
    if (!ptr_ || !rhs.ptr_)
        return true;  // both null
    const auto& a = ptr_->data;
    const auto& b = rhs.ptr_->data;
    if (type() == NUMBER) {
        // Two integers compare exactly, even above 2^53. Mixed forms compare as doubles, so 1 ==
        // 1.0.
        auto ia = std::get_if<long long>(&a);
        auto ib = std::get_if<long long>(&b);
        if (ia && ib)
            return *ia == *ib;
        return number_value() == rhs.number_value();
    }
    // Values of the same type use the variant's comparison, which compares array elements and
    // object members through Json's own operators.
    return a == b;
}

bool Json::operator<(const Json& rhs) const noexcept
{
    if (ptr_ == rhs.ptr_)
        return false;
    // Values of different types order by Type: NUL, NUMBER, BOOL, STRING, ARRAY, OBJECT.
    if (type() != rhs.type())
        return type() < rhs.type();
    if (!ptr_ || !rhs.ptr_)
        return false;
    const auto& a = ptr_->data;
    const auto& b = rhs.ptr_->data;
    if (type() == NUMBER) {
        auto ia = std::get_if<long long>(&a);
        auto ib = std::get_if<long long>(&b);
        if (ia && ib)
            return *ia < *ib;
        return number_value() < rhs.number_value();
    }
    return a < b;
}

bool Json::has_shape(const shape& types, std::string& err) const
{
    if (!is_object()) {
        // The message includes the whole dumped value.
        err = "expected JSON object, got " + dump();
        return false;
    }
    for (const auto& [name, t] : types) {
        // A missing member reads as NUL, so a shape entry that lists NUL also passes when that
        // member is absent.
        if ((*this)[name].type() != t) {
            err = "bad type for " + name + " in " + dump();
            return false;
        }
    }
    return true;
}

}  // namespace json11
