/*
 * Builds an array of pointers into the caller's strings, which must outlive it and stay
 * unmodified.
 */
#include "cli/Console.h"

namespace vexa::cli {

std::vector<const char*> ArgumentPointers(const std::vector<std::string>& arguments) {
  std::vector<const char*> pointers;
  pointers.reserve(arguments.size());
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  return pointers;
}

}  // namespace vexa::cli
