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

// A column heading and one line per model.
void printModelsText(std::ostream &out, const std::vector<Model> &models);
// One model as a block of "field value" lines.
void printModelText(std::ostream &out, const Model &model);
// One model as a JSON object at `indent` spaces.
void printModelJson(std::ostream &out, const Model &model, int indent);
void printModelsJson(std::ostream &out, const std::vector<Model> &models, int indent);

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
