/*
 * Parses HTTP/1.1 responses incrementally and prepares request addresses. Free functions split an
 * address into scheme, host, port and path, resolve a redirect target against a base address, and
 * parse decimal lengths and hexadecimal chunk sizes. recv_buffer accumulates bytes and hands out
 * LF-ended lines; http_parser keeps one for the header block and another for chunk lines. feed
 * collects header lines until an empty line ends a non-interim block, then end_of_headers picks
 * the body framing and body_step passes the remaining bytes through it to the caller's sink.
 * finish turns a peer close into done or failed depending on that framing; once the state leaves
 * more, both calls return it unchanged.
 */
#include "net/http_parser.h"

#include "foundation/str_util.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace https {

namespace {

using str_util::iequals;

// Only space and tab count as blanks, so trim leaves any other whitespace in place.
bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 for a non-hex character so that parse_chunk_size stops at it; 'B' gives 11.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The size check comes first so a short string is never compared against a longer prefix; "htt"
// does not start with "http:".
bool istarts_with(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Slides a window of the word's length across s, ignoring case; "x-gzip" therefore contains
// "gzip".
bool icontains(std::string_view s, std::string_view word)
{
    if (word.size() > s.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= s.size(); ++i)
        if (iequals(s.substr(i, word.size()), word))
            return true;
    return false;
}

// The "http:" / "https:" prefix that the address expression accepts (length, or 0).
std::size_t scheme_length(std::string_view url)
{
    if (istarts_with(url, "https:"))
        return 6;
    if (istarts_with(url, "http:"))
        return 5;
    return 0;
}

// Any "scheme:" prefix (RFC 3986 letters, digits, "+", "-", ".").
bool has_any_scheme(std::string_view s)
{
    // The first character must be a letter, and the scan stops at the first character that cannot
    // be part of a scheme: "mailto:x" has one, while "/a:b", "1a:" and a colonless "abc" do not.
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
        return false;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ':')
            return true;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+' ||
                        c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return false;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view in)
{
    // Moves segments from the front of in to out; "/a/b/../c" appends "/a" and "/b", then "/../"
    // drops "/b" from out, then "/c" is appended, giving "/a/c".
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            // Only two characters go, so the slash stays: "/./x" continues as "/x".
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const auto slash = out.rfind('/');
            // Drops the last output segment with its slash; when out holds no slash it is emptied.
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // A segment includes its own leading slash but stops before the next one.
            const std::size_t start = in[0] == '/' ? 1 : 0;
            const std::size_t end = std::min(in.find('/', start), in.size());
            out.append(in.substr(0, end));
            in.remove_prefix(end);
        }
    }
    return out;
}

}  // namespace

bool parse_url(const std::string& url, url_t& out)
{
    if (url.empty())
        return false;
    // Read as unsigned so bytes from 0x80 up pass; only controls, space and DEL are refused.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f)
            return false;

    std::string_view rest(url);
    // Reset first so that no field survives from an earlier use of out.
    out = url_t{};
    out.https = istarts_with(rest, "https:");
    rest.remove_prefix(scheme_length(rest));
    // An authority is read only after "//"; otherwise host stays empty and everything after the
    // scheme is path.
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t host_end = std::min(rest.find_first_of(":/?#"), rest.size());
        out.host = std::string(rest.substr(0, host_end));
        rest.remove_prefix(host_end);
        // A port is taken only when a digit follows the colon; it is kept as the text of those
        // digits.
        if (rest.size() >= 2 && rest[0] == ':' && is_digit(rest[1])) {
            std::size_t n = 1;
            while (n < rest.size() && is_digit(rest[n]))
                ++n;
            out.port = std::string(rest.substr(1, n - 1));
            rest.remove_prefix(n);
        }
    }
    // The fragment is never sent, so it is cut before the path is stored.
    rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
    out.path = std::string(rest);
    // An empty path becomes "/" and a bare query such as "?q" becomes "/?q".
    if (out.path.empty() || out.path[0] == '?')
        out.path.insert(0, "/");
    if (out.port.empty())
        out.port = out.https ? "443" : "80";
    return true;
}

std::string resolve_location(const std::string& base, const std::string& location)
{
    // A value with its own scheme is already absolute and is returned unchanged, as is an empty
    // one.
    if (location.empty() || has_any_scheme(location))
        return location;

    // Base pieces: scheme prefix, "//authority", path, query (fragment dropped).
    std::string_view b(base);
    b = b.substr(0, std::min(b.find('#'), b.size()));
    const std::string_view scheme = b.substr(0, scheme_length(b));
    b.remove_prefix(scheme.size());
    std::string_view authority;
    if (b.substr(0, 2) == "//") {
        // The search starts after the two slashes so they do not end the authority themselves.
        const std::size_t end = std::min(b.find_first_of("/?", 2), b.size());
        authority = b.substr(0, end);
        b.remove_prefix(end);
    }
    const std::size_t q = std::min(b.find('?'), b.size());
    const std::string_view base_path = b.substr(0, q);
    const std::string_view base_query = b.substr(q);

    if (location.compare(0, 2, "//") == 0)
        return std::string(scheme) + location;

    std::string_view loc(location);
    loc = loc.substr(0, std::min(loc.find('#'), loc.size()));
    const std::size_t lq = std::min(loc.find('?'), loc.size());
    const std::string_view loc_path = loc.substr(0, lq);
    const std::string_view loc_query = loc.substr(lq);

    std::string prefix = std::string(scheme) + std::string(authority);
    // With no path, a query-only location replaces the base query; a location that was only a
    // fragment returns the base minus its fragment.
    if (loc_path.empty()) {
        if (loc_query.empty())
            return prefix + std::string(base_path) + std::string(base_query);
        return prefix + std::string(base_path) + std::string(loc_query);
    }
    std::string merged;
    if (loc_path[0] == '/') {
        merged = std::string(loc_path);
    } else if (!authority.empty() && base_path.empty()) {
        merged = "/" + std::string(loc_path);
    } else {
        // Otherwise everything after the base path's last slash is replaced; a base path with no
        // slash contributes nothing.
        const std::size_t slash = base_path.rfind('/');
        merged =
            (slash == std::string_view::npos ? std::string() : std::string(base_path.substr(0, slash + 1))) +
            std::string(loc_path);
    }
    return prefix + remove_dot_segments(merged) + std::string(loc_query);
}

// Fails on empty or all-blank text and on any sign or other non-digit; value is written only on
// success.
bool parse_content_length(std::string_view text, std::uint64_t& value)
{
    text = trim(text);
    if (text.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (!is_digit(c))
            return false;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Rejects a digit that would take v past the maximum: with v = 1844674407370955161, d = 5
        // still fits and gives 18446744073709551615, but d = 6 exceeds (UINT64_MAX - 6) / 10 and
        // fails.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}

// Reads the leading hex digits and stops at the first other character: "1a;name=x" gives 26, "1a
// x" fails because "x" is not a ";", and a leading blank fails because no digit was read.
bool parse_chunk_size(std::string_view line, std::uint64_t& value)
{
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        const int d = hex_value(line[i]);
        if (d < 0)
            break;
        // Shifting a value above UINT64_MAX >> 4 would lose its top bits; leading zeros stay
        // accepted because they keep v at 0.
        if (v > (UINT64_MAX >> 4))
            return false;
        v = (v << 4) | static_cast<unsigned>(d);
    }
    if (i == 0)
        return false;
    std::string_view rest = trim(line.substr(i));
    if (!rest.empty() && rest[0] != ';')
        return false;
    value = v;
    return true;
}

// Example: with 100 bytes held and 60 already taken, the 60 are erased before the append, so each
// byte is moved a bounded number of times.
void recv_buffer::append(const char* data, std::size_t len)
{
    // Drop what was consumed once it dominates, so taking many short lines stays linear.
    if (pos_ > 0 && pos_ >= data_.size() / 2) {
        data_.erase(0, pos_);
        pos_ = 0;
    }
    data_.append(data, len);
}

// Without an LF it returns false and keeps the partial line for the next append.
bool recv_buffer::get_line()
{
    const std::size_t lf = data_.find('\n', pos_);
    if (lf == std::string::npos)
        return false;
    std::size_t end = lf;
    // The CR is dropped only when it lies inside the current line; end > pos_ keeps the check off
    // bytes already taken.
    if (end > pos_ && data_[end - 1] == '\r')
        --end;
    // A bare "\n" yields an empty line, which the header and chunk code treat as a block or chunk
    // end.
    line.assign(data_, pos_, end - pos_);
    pos_ = lf + 1;
    return true;
}

// Hands back every byte not yet taken as a line and empties the buffer.
std::string recv_buffer::take_rest()
{
    std::string rest = data_.substr(pos_);
    clear();
    return rest;
}

void recv_buffer::clear()
{
    data_.clear();
    pos_ = 0;
}

// The parser writes status, headers and content_length into resp through the reference, so resp
// must outlive it; a HEAD request is expected to have no body.
http_parser::http_parser(response_t& resp, bool head_request) : resp_(resp), head_request_(head_request) {}

// state_ becomes failed, which feed and finish then return without further work.
void http_parser::fail(std::string text)
{
    state_ = state::failed;
    error_ = std::move(text);
}

http_parser::state http_parser::feed(const char* data, std::size_t len, const body_sink& sink)
{
    if (state_ != state::more)
        return state_;
    if (!headers_done_) {
        header_lines_.append(data, len);
        // Returns while the header block is unfinished, on failure, or when end_of_headers already
        // reached done, so no body bytes are read then.
        if (!take_header_lines() || !headers_done_ || state_ != state::more)
            return state_;
        // Bytes after the empty line belong to the body.
        const std::string rest = header_lines_.take_rest();
        std::size_t off = 0;
        // body_step consumes only part of the bytes in chunked framing, so it is called until the
        // rest is used or the state leaves more; bytes after done are ignored.
        while (off < rest.size() && state_ == state::more)
            off += body_step(rest.data() + off, rest.size() - off, sink);
        return state_;
    }
    std::size_t off = 0;
    while (off < len && state_ == state::more)
        off += body_step(data + off, len - off, sink);
    return state_;
}

http_parser::state http_parser::finish()
{
    if (state_ != state::more)
        return state_;
    if (!headers_done_) {
        fail("incomplete response: connection closed before the end of the header");
    } else if (framing_ == framing::until_close) {
        state_ = state::done;
    } else if (framing_ == framing::length) {
        // snprintf truncates rather than overflowing; the text plus two 20-digit numbers fits well
        // within 160.
        char text[160];
        std::snprintf(text, sizeof text,
                      "incomplete body: connection closed after %" PRIu64 " of %" PRIu64 " bytes",
                      body_bytes_, resp_.content_length);
        fail(text);
    } else {
        fail("incomplete body: connection closed before the last chunk");
    }
    return state_;
}

bool http_parser::take_header_lines()
{
    while (header_lines_.get_line()) {
        const std::string& line = header_lines_.line;
        // Two is added for CRLF whether or not a CR was sent; header_bytes_ is never reset, so
        // interim blocks count toward the same limit.
        header_bytes_ += line.size() + 2;
        if (header_bytes_ > max_header_bytes) {
            fail("invalid response: header block too large");
            return false;
        }
        if (!status_seen_) {
            // Blank lines before a status line are skipped but still counted.
            if (line.empty())
                continue;  // tolerated blank lines before the status line
            if (!parse_status_line(line)) {
                fail("invalid response: bad status line");
                return false;
            }
            status_seen_ = true;
            continue;
        }
        if (line.empty()) {
            end_of_headers();
            // Returns true when the final block ended or the parse is done, false only on failure;
            // an interim block falls through to read the next status line.
            if (state_ != state::more || headers_done_)
                return state_ != state::failed;
            continue;  // an interim response: the real header block follows
        }
        const std::size_t colon = line.find(':');
        // Lines without a colon, with an empty name or starting with a blank are skipped rather
        // than failing the parse.
        if (colon == std::string::npos || colon == 0 || is_blank(line[0]))
            continue;
        const std::string name = line.substr(0, colon);
        if (name.find_first_of(" \t") != std::string::npos)
            continue;
        const std::string value(trim(std::string_view(line).substr(colon + 1)));
        if (iequals(name, "content-length")) {
            // Repeated Content-Length values must match as text, so "5" followed by "05" fails.
            if (length_seen_ && value != length_value_) {
                fail("invalid response: bad Content-Length");
                return false;
            }
            length_seen_ = true;
            length_value_ = value;
        }
        set_header(resp_.headers, name, value);
    }
    // The unfinished line counts too, so a line that never ends cannot grow the buffer past the
    // limit.
    if (header_bytes_ + header_lines_.pending() > max_header_bytes) {
        fail("invalid response: header block too large");
        return false;
    }
    return true;
}

// "HTTP/1.1 200 OK" gives 200 and "OK"; "HTTP/1.1 204" with no reason passes; "HTTP/1.1 2000"
// fails because a blank must follow three digits, and "099" fails as below 100.
bool http_parser::parse_status_line(const std::string& line)
{
    std::string_view s(line);
    if (s.substr(0, 5) != "HTTP/")
        return false;
    s.remove_prefix(5);
    std::size_t n = 0;
    while (n < s.size() && (is_digit(s[n]) || s[n] == '.'))
        ++n;
    // At least one version character must be followed by a blank; a line ending after the version
    // fails.
    if (n == 0 || n >= s.size() || !is_blank(s[n]))
        return false;
    s.remove_prefix(n);
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    if (s.size() < 3 || !is_digit(s[0]) || !is_digit(s[1]) || !is_digit(s[2]))
        return false;
    if (s.size() > 3 && !is_blank(s[3]))
        return false;
    const int code = (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
    if (code < 100)
        return false;
    resp_.status = code;
    resp_.status_text = std::string(trim(s.substr(3)));
    return true;
}

void http_parser::end_of_headers()
{
    const int status = resp_.status;
    // 1xx responses other than 101 are interim: their status and headers are wiped and
    // status_seen_ is reset so the next line must be a new status line.
    if (status >= 100 && status < 200 && status != 101) {
        // 100 Continue and friends precede the final response.
        resp_.status = 0;
        resp_.status_text.clear();
        resp_.headers.clear();
        status_seen_ = false;
        length_seen_ = false;
        length_value_.clear();
        return;
    }
    headers_done_ = true;

    // Chunked when it is the last transfer coding named.
    const std::string& te = find_header(resp_.headers, "transfer-encoding");
    // Only the last coding after the final comma decides: "gzip, chunked" is chunked, "chunked,
    // gzip" is not.
    const std::string_view last =
        trim(std::string_view(te).substr(te.rfind(',') == std::string::npos ? 0 : te.rfind(',') + 1));
    const bool chunked = iequals(last, "chunked");
    const std::string& ce = find_header(resp_.headers, "content-encoding");
    compressed_ = icontains(ce, "gzip") || icontains(ce, "deflate");

    std::uint64_t length = 0;
    // Content-Length is ignored under chunked coding; a value that fails to parse fails the
    // response.
    if (length_seen_ && !chunked) {
        if (!parse_content_length(length_value_, length)) {
            fail("invalid response: bad Content-Length");
            return;
        }
        resp_.content_length = length;
    }

    // These never carry a body whatever the headers say, so the parse ends with the header block.
    if (head_request_ || status == 101 || status == 204 || status == 304) {
        framing_ = framing::none;
        state_ = state::done;
    } else if (chunked) {
        framing_ = framing::chunked;
    } else if (length_seen_) {
        framing_ = framing::length;
        // A zero length ends the parse at once, before any body byte is read.
        if (length == 0)
            state_ = state::done;
    } else {
        framing_ = framing::until_close;
    }
}

// Bytes are counted before the sink runs, so body_bytes_ includes a piece the sink refused;
// without a sink bytes are only counted, and a refusal leaves the error text empty for the caller
// to fill.
bool http_parser::deliver(const char* data, std::size_t len, const body_sink& sink)
{
    body_bytes_ += len;
    if (len > 0 && sink && !sink(data, len)) {
        fail("");
        return false;
    }
    return true;
}

std::size_t http_parser::body_step(const char* data, std::size_t len, const body_sink& sink)
{
    switch (framing_) {
        case framing::length: {
            // take never exceeds left, so body_bytes_ never passes content_length and left never
            // wraps.
            const std::uint64_t left = resp_.content_length - body_bytes_;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, len));
            if (deliver(data, take, sink) && body_bytes_ == resp_.content_length)
                state_ = state::done;
            return len;  // bytes past the announced length are ignored
        }
        case framing::until_close:
            // A refused piece sets state_ to failed, which stops feed's loop.
            deliver(data, len, sink);
            return len;
        case framing::chunked:
            return chunk_step_once(data, len, sink);
        case framing::none:
            break;
    }
    return len;
}

std::size_t http_parser::chunk_step_once(const char* data, std::size_t len, const body_sink& sink)
{
    if (chunk_step_ == chunk_step::data) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, len));
        chunk_left_ -= take;
        if (chunk_left_ == 0)
            chunk_step_ = chunk_step::data_end;
        deliver(data, take, sink);
        return take;
    }

    // Size line, or the line break that ends a chunk's data: take up to one LF.
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', len));
    const std::size_t used = lf ? static_cast<std::size_t>(lf - data) + 1 : len;
    chunk_lines_.append(data, used);
    if (!chunk_lines_.get_line()) {
        // No LF yet: the partial line waits for more bytes unless it already exceeds
        // max_chunk_line.
        if (chunk_lines_.pending() > max_chunk_line)
            fail("invalid response: bad chunk size");
        return used;
    }
    const std::string line = chunk_lines_.line;
    // Cleared after each line, so the buffer starts empty for the next one.
    chunk_lines_.clear();
    if (chunk_step_ == chunk_step::data_end) {
        // The line ending a chunk's data must be empty; any text there fails.
        if (!line.empty())
            fail("invalid response: bad chunk end");
        chunk_step_ = chunk_step::size_line;
        return used;
    }
    std::uint64_t size = 0;
    // The length check also covers a long line that arrived whole in one piece.
    if (line.size() > max_chunk_line || !parse_chunk_size(line, size)) {
        fail("invalid response: bad chunk size");
        return used;
    }
    if (size == 0) {
        state_ = state::done;  // the trailer part is not read
        return used;
    }
    chunk_left_ = size;
    chunk_step_ = chunk_step::data;
    return used;
}

}  // namespace https
