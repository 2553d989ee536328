#pragma once
// A protobuf map keeps the later value of a key named twice, but the library's
// JSON parser refuses the whole document when one JSON object of a map field
// (or of a google.protobuf.Struct, itself a map) repeats a key. This drops
// the earlier members of each repeated key from such objects, so that the
// parser sees what the map would hold.
//
// Only objects that the message type reads as maps are touched: a repeated
// key of an ordinary message field means something else to the parser (the
// last scalar wins, lists are joined), and stays. Every byte that is not cut
// stays as written, so numbers, strings and key order reach the parser
// unchanged.

#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>

// The text without the earlier duplicates, or nothing when no map object
// repeats a key, or when the text is not JSON of the form the library's
// parser reads (the parser then decides on the text as it stands).
std::optional<std::string> WithoutRepeatedMapKeys(std::string_view text, const google::protobuf::Descriptor& type);
