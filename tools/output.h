/* SPDX-License-Identifier: MIT */
// Text and JSON output of models, tables and profiles.
//
// Names are byte strings that may hold anything, trailing spaces included,
// so text output quotes them and escapes what is not printable ASCII; JSON
// output escapes the same bytes, a byte above 0x7f as the code point of the
// same value (the names are read as Latin-1).
#pragma once

#include "drive_format.h"
#include "profile_read.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

std::string quoted(std::string_view bytes);
std::string jsonString(std::string_view bytes);
std::string hex32(uint32_t value);
// "1 byte", "2 bytes": a count and its noun, singular for one.
std::string counted(uint64_t n, std::string_view one, std::string_view many);
// A model's levels as "count: level level ...".
std::string levelsText(const std::vector<uint16_t> &levels);

// The tool's JSON, in its one layout: a container opened as a block holds
// one member or element a line, two spaces deeper than the line that opened
// it, and closes on a line of its own (an empty one as {} or []); one opened
// inline holds its members on one line, ", " between them.  The outermost
// container's close ends the line.  Strings are jsonString's.
class JsonWriter {
  public:
    explicit JsonWriter(std::ostream &out) : out_(out) {}
    JsonWriter &object(bool inlined = false) { return open('{', inlined); }
    JsonWriter &array(bool inlined = false) { return open('[', inlined); }
    JsonWriter &end();
    // The name of the member whose value comes next.
    JsonWriter &key(std::string_view name);
    JsonWriter &string(std::string_view bytes);
    JsonWriter &number(uint64_t n);
    JsonWriter &boolean(bool b);
    JsonWriter &null();

  private:
    struct Level {
        char close;
        bool inlined;
        bool empty;
    };
    JsonWriter &open(char bracket, bool inlined);
    void next(); // what stands before a member or an element
    std::ostream &out_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

// A column heading and one line per model.
void printModelsText(std::ostream &out, const std::vector<Model> &models);
// One model as a block of "field value" lines.
void printModelText(std::ostream &out, const Model &model);
// A model's members, into the object that `json` has open.
void writeModelMembers(JsonWriter &json, const Model &model);
// The models as an array of objects.
void writeModelsJson(JsonWriter &json, const std::vector<Model> &models);

// A profile's contents sorted into what the tool knows.
struct ProfileView {
    std::string path; // the file, as the host found it
    bool hasStamp = false;
    std::string stamp;
    std::vector<Model> models;
    std::vector<ProfileValue> others; // values that are neither the stamp nor a record
    std::vector<std::string> otherReasons;
};

ProfileView viewProfile(const std::string &path, const std::vector<ProfileValue> &values);
void printProfileText(std::ostream &out, const ProfileView &view);
void printProfileJson(std::ostream &out, const ProfileView &view);

} // namespace cli
