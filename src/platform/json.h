#pragma once
#include <nlohmann/json.hpp>

using json = nlohmann::json;
// Keys keep the order in which they were inserted, for files and answers
// whose key order is part of their form.
using ojson = nlohmann::ordered_json;
