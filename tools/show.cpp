// SPDX-License-Identifier: MIT
// vorncd show and vorncd lookup: a profile's stamp and models, or one model.
#include "commands.h"

#include "output.h"
#include "profile_read.h"

#include <vorncd/host.h>

#include <iostream>

namespace cli {

namespace {

// Reads the profile that `operand` names into `view`; 0 or an exit code.
int loadView(const std::string &operand, ProfileView &view) {
    std::string why;
    const std::string path = profileOperand(operand, why);
    if (path.empty())
        return fail(why);
    std::vector<ProfileValue> values;
    if (uint32_t rc = readProfile(path, values))
        return fail(displayPath(path) + ": " + HostResultText(rc));
    view = viewProfile(displayPath(path), values);
    return kExitOk;
}

// A name as a drive reports it: filled up with spaces to its field's width.
std::string padded(const std::string &name, size_t width) {
    std::string s = name;
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

} // namespace

int runShow(const Args &args) {
    ProfileView view;
    if (int rc = loadView(args.operands.empty() ? "." : args.operands[0], view))
        return rc;
    if (args.json)
        printProfileJson(std::cout, view);
    else
        printProfileText(std::cout, view);
    return kExitOk;
}

int runLookup(const Args &args) {
    const std::string &vendor = args.operands[1];
    const std::string &product = args.operands[2];
    ProfileView view;
    if (int rc = loadView(args.operands[0], view))
        return rc;
    // The filled-up names first, as the built-in table stores them; then the
    // names exactly as given, for tables whose names are shorter than the
    // fields.
    const std::string names[2][2] = {{padded(vendor, kVendorWidth), padded(product, kProductWidth)},
                                     {vendor, product}};
    for (const auto &name : names)
        for (const Model &m : view.models)
            if (m.vendor == name[0] && m.product == name[1]) {
                if (args.json) {
                    // The model's object, led by the format and the profile.
                    JsonWriter json(std::cout);
                    json.object().key("format").number(1).key("profile").string(view.path);
                    writeModelMembers(json, m);
                    json.end();
                } else {
                    printModelText(std::cout, m);
                }
                return kExitOk;
            }
    return fail("no model " + quoted(names[0][0]) + " " + quoted(names[0][1]) + " in " + view.path);
}

} // namespace cli
