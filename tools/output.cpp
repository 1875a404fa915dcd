// SPDX-License-Identifier: MIT
// Text and JSON output; see output.h.
#include "output.h"

#include <cstdio>

namespace cli {

namespace {

// A column of `width`: a name wider than that still has one space after
// it, so that two names never run together.
std::string pad(std::string s, size_t width) {
    // The test is strict, so a string of exactly `width` also gets the one space: width 6 turns
    // "VER" into 6 characters, but a 6-character string into 7.
    s.append(s.size() < width ? width - s.size() : 1, ' ');
    return s;
}

std::string spaces(int n) {
    return std::string(size_t(n), ' ');
}

// The bytes in double quotes, with '"' and '\' escaped by a backslash and
// every byte outside printable ASCII written by `escape` (a printf format
// taking the byte).
std::string escapedString(std::string_view bytes, const char *escape) {
    std::string s = "\"";
    // Taking each byte as unsigned keeps 0xff at 255; as a negative char it would reach the format
    // as a sign-extended int and print far more digits.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            s += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, escape, c);
            s += buf;
        }
    }
    return s + "\"";
}

} // namespace

// Levels 4 and 8 give "2: 4 8"; an empty list gives "0:" with nothing after it.
std::string levelsText(const std::vector<uint16_t> &levels) {
    std::string s = std::to_string(levels.size()) + ":";
    for (uint16_t l : levels) {
        s += ' ';
        s += std::to_string(l);
    }
    return s;
}

std::string quoted(std::string_view bytes) {
    return escapedString(bytes, "\\x%02x");
}

std::string jsonString(std::string_view bytes) {
    return escapedString(bytes, "\\u%04x");
}

std::string counted(uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return buf;
}

void printModelsText(std::ostream &out, const std::vector<Model> &models) {
    // The widths leave room for the quotes: 8 plain characters take 10 of the 12 columns, 16 take
    // 18 of 20. A name lengthened by escapes pushes the rest of its row to the right.
    out << pad("VENDOR", 12) << pad("PRODUCT", 20) << pad("VER", 6) << pad("FLAGS-A", 12)
        << pad("FLAGS-B", 12) << pad("FLAGS-C", 12) << pad("DRIVER", 12) << "LEVELS\n";
    for (const Model &m : models)
        out << pad(quoted(m.vendor), 12) << pad(quoted(m.product), 20)
            << pad(std::to_string(m.version), 6) << pad(hex32(m.flagsA), 12)
            << pad(hex32(m.flagsB), 12) << pad(hex32(m.flagsC), 12) << pad(quoted(m.driver), 12)
            << levelsText(m.levels) << "\n";
}

void printModelText(std::ostream &out, const Model &m) {
    out << "vendor   " << quoted(m.vendor) << "\n"
        << "product  " << quoted(m.product) << "\n"
        << "version  " << m.version << "\n"
        << "flagsA   " << hex32(m.flagsA) << "\n"
        << "flagsB   " << hex32(m.flagsB) << "\n"
        << "flagsC   " << hex32(m.flagsC) << "\n"
        << "driver   " << quoted(m.driver) << "\n"
        << "levels   " << levelsText(m.levels) << "\n";
}

JsonWriter &JsonWriter::open(char bracket, bool inlined) {
    // Must run before the push, so that the separator and indentation are those of the enclosing
    // container, and that container is marked as non-empty.
    next();
    out_ << bracket;
    levels_.push_back({bracket == '{' ? '}' : ']', inlined, true});
    return *this;
}

// Each call closes the innermost open container, so one must be open.
JsonWriter &JsonWriter::end() {
    // A copy, because pop_back destroys the element. The pop comes before the indentation is
    // worked out, so the bracket lines up with the line that opened the container: closing at
    // depth 2 indents by 2 spaces, not 4.
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.inlined && !level.empty)
        out_ << "\n" << spaces(int(2 * levels_.size()));
    out_ << level.close;
    if (levels_.empty())
        out_ << "\n";
    return *this;
}

void JsonWriter::next() {
    // key() has already written the separator for this member, so its value follows on the same
    // line and only clears the flag.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty())
        return;
    Level &level = levels_.back();
    // In a block at depth 1, the first member gets a newline and two spaces, the second a comma
    // before the same. The comma thus waits for a following member, and none trails the last.
    if (level.inlined)
        out_ << (level.empty ? "" : ", ");
    else
        out_ << (level.empty ? "" : ",") << "\n" << spaces(int(2 * levels_.size()));
    level.empty = false;
}

JsonWriter &JsonWriter::key(std::string_view name) {
    next();
    out_ << jsonString(name) << ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter &JsonWriter::string(std::string_view bytes) {
    next();
    out_ << jsonString(bytes);
    return *this;
}

JsonWriter &JsonWriter::number(uint64_t n) {
    next();
    out_ << n;
    return *this;
}

JsonWriter &JsonWriter::boolean(bool b) {
    next();
    out_ << (b ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::null() {
    next();
    out_ << "null";
    return *this;
}

// Leaves the object open, so a caller can put members of its own before or after these.
void writeModelMembers(JsonWriter &json, const Model &m) {
    json.key("vendor").string(m.vendor).key("product").string(m.product);
    json.key("version").number(m.version);
    json.key("flagsA").string(hex32(m.flagsA)).key("flagsB").string(hex32(m.flagsB));
    json.key("flagsC").string(hex32(m.flagsC)).key("driver").string(m.driver);
    json.key("levels").array(true);
    for (uint16_t level : m.levels)
        json.number(level);
    json.end();
}

void writeModelsJson(JsonWriter &json, const std::vector<Model> &models) {
    json.array();
    for (const Model &m : models) {
        json.object();
        writeModelMembers(json, m);
        json.end();
    }
    json.end();
}

ProfileView viewProfile(const std::string &path, const std::vector<ProfileValue> &values) {
    ProfileView view;
    view.path = path;
    for (const ProfileValue &v : values) {
        // Tested before decoding, so the stamp is never listed as a model or among the other
        // values.
        if (v.app == DRIVE_STAMP_APP && v.key == DRIVE_STAMP_KEY) {
            view.hasStamp = true;
            view.stamp = v.bytes;
            continue;
        }
        Model m;
        std::string why;
        if (decodeRecord(v.bytes, m, why)) {
            // The names come from where the value is stored, application as vendor and key as
            // product, not from the record's bytes.
            m.vendor = v.app;
            m.product = v.key;
            view.models.push_back(std::move(m));
        } else {
            // Both vectors grow together, so otherReasons[i] belongs to others[i];
            // printProfileText relies on that.
            view.others.push_back(v);
            view.otherReasons.push_back(why);
        }
    }
    return view;
}

void printProfileText(std::ostream &out, const ProfileView &view) {
    // hasStamp tells a missing stamp, shown as (none), from an empty one, shown as a pair of
    // quotes.
    out << "profile  " << view.path << "\n"
        << "stamp    " << (view.hasStamp ? quoted(view.stamp) : std::string("(none)")) << "\n"
        << "models   " << view.models.size() << "\n";
    if (!view.models.empty()) {
        out << "\n";
        printModelsText(out, view.models);
    }
    if (!view.others.empty()) {
        out << "\nother values\n";
        for (size_t i = 0; i < view.others.size(); ++i)
            out << pad(quoted(view.others[i].app), 12) << pad(quoted(view.others[i].key), 20)
                << counted(view.others[i].bytes.size(), "byte", "bytes") << " ("
                << view.otherReasons[i] << ")\n";
    }
}

void printProfileJson(std::ostream &out, const ProfileView &view) {
    JsonWriter json(out);
    // The chain stops after a key, so exactly one value must come next: the stamp's string or
    // null.
    json.object().key("format").number(1).key("profile").string(view.path).key("stamp");
    if (view.hasStamp)
        json.string(view.stamp);
    else
        json.null();
    writeModelsJson(json.key("models"), view.models);
    json.key("other").array();
    for (const ProfileValue &v : view.others)
        json.object(true)
            .key("application")
            .string(v.app)
            .key("key")
            .string(v.key)
            .key("size")
            .number(v.bytes.size())
            .end();
    // Closes the "other" array, then the outermost object, which also ends the line.
    json.end().end();
}

} // namespace cli
