/*
 * Matches the first argument exactly against two options and returns the text for the caller to
 * print.
 */
#include "common/infooption.h"

namespace wv {

std::optional<std::string> infoOption(std::string_view firstArg, std::string_view name,
                                      std::string_view version, std::string_view usage) {
  if (firstArg == "--help") return std::string(usage);
  if (firstArg == "--version") return std::string(name) + " " + std::string(version) + "\n";
  return std::nullopt;
}

}  // namespace wv
