// SPDX-License-Identifier: MIT
// Text and JSON output; see output.h.
#include "output.h"

#include <cstdio>

namespace cli {

namespace {

// A column of `width`: a name wider than that still has one space after
// it, so that two names never run together.
std::string pad(std::string s, size_t width) {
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

std::string levelsText(const std::vector<uint16_t> &levels) {
    std::string s = std::to_string(levels.size()) + ":";
    for (uint16_t l : levels) {
        s += ' ';
        s += std::to_string(l);
    }
    return s;
}

std::string quoted(std::string_view bytes) { return escapedString(bytes, "\\x%02x"); }

std::string jsonString(std::string_view bytes) { return escapedString(bytes, "\\u%04x"); }

std::string counted(uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return buf;
}

void printModelsText(std::ostream &out, const std::vector<Model> &models) {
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

void printModelJson(std::ostream &out, const Model &m, int indent) {
    const std::string in = spaces(indent + 2);
    out << "{\n"
        << in << "\"vendor\": " << jsonString(m.vendor) << ",\n"
        << in << "\"product\": " << jsonString(m.product) << ",\n"
        << in << "\"version\": " << m.version << ",\n"
        << in << "\"flagsA\": \"" << hex32(m.flagsA) << "\",\n"
        << in << "\"flagsB\": \"" << hex32(m.flagsB) << "\",\n"
        << in << "\"flagsC\": \"" << hex32(m.flagsC) << "\",\n"
        << in << "\"driver\": " << jsonString(m.driver) << ",\n"
        << in << "\"levels\": [";
    for (size_t i = 0; i < m.levels.size(); ++i)
        out << (i ? ", " : "") << m.levels[i];
    out << "]\n" << spaces(indent) << "}";
}

void printModelsJson(std::ostream &out, const std::vector<Model> &models, int indent) {
    out << "[";
    for (size_t i = 0; i < models.size(); ++i) {
        out << (i ? ",\n" : "\n") << spaces(indent + 2);
        printModelJson(out, models[i], indent + 2);
    }
    if (!models.empty())
        out << "\n" << spaces(indent);
    out << "]";
}

ProfileView viewProfile(const std::string &path, const std::vector<ProfileValue> &values) {
    ProfileView view;
    view.path = path;
    for (const ProfileValue &v : values) {
        if (v.app == DRIVE_STAMP_APP && v.key == DRIVE_STAMP_KEY) {
            view.hasStamp = true;
            view.stamp = v.bytes;
            continue;
        }
        Model m;
        std::string why;
        if (decodeRecord(v.bytes, m, why)) {
            m.vendor = v.app;
            m.product = v.key;
            view.models.push_back(std::move(m));
        } else {
            view.others.push_back(v);
            view.otherReasons.push_back(why);
        }
    }
    return view;
}

void printProfileText(std::ostream &out, const ProfileView &view) {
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
    out << "{\n  \"format\": 1,\n  \"profile\": " << jsonString(view.path)
        << ",\n  \"stamp\": " << (view.hasStamp ? jsonString(view.stamp) : std::string("null"))
        << ",\n  \"models\": ";
    printModelsJson(out, view.models, 2);
    out << ",\n  \"other\": [";
    for (size_t i = 0; i < view.others.size(); ++i)
        out << (i ? ",\n" : "\n") << "    {\"application\": " << jsonString(view.others[i].app)
            << ", \"key\": " << jsonString(view.others[i].key)
            << ", \"size\": " << view.others[i].bytes.size() << "}";
    out << (view.others.empty() ? "]" : "\n  ]") << "\n}\n";
}

} // namespace cli
