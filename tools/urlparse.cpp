// urlparse: the URL parser on the command line. Reads one JSON value per line on
// standard input, either an input string (parsed without a base) or an object
// {"input": …, "base": … or null}, and prints one JSON object per line with the
// URL's href, protocol, username, password, host, hostname, port, pathname,
// search, hash and origin, or {"failure":true} when the URL does not parse.
// A line that is not such a JSON value also prints {"failure":true} (so output
// lines stay paired with input lines), is reported on standard error, and makes
// the exit status 1.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/url.h"

namespace {

using quolta::common::Result;
using quolta::common::Url;

struct Request {
  std::string input;
  std::optional<std::string> base;
};

std::optional<Request> read_request(const std::string& line, std::string& error) {
  try {
    const nlohmann::json value = nlohmann::json::parse(line);
    if (value.is_string()) return Request{value.get<std::string>(), std::nullopt};
    if (value.is_object() && value.contains("input") && value["input"].is_string()) {
      Request request{value["input"].get<std::string>(), std::nullopt};
      if (value.contains("base") && !value["base"].is_null()) {
        if (!value["base"].is_string()) {
          error = "\"base\" must be a string or null";
          return std::nullopt;
        }
        request.base = value["base"].get<std::string>();
      }
      return request;
    }
    error = "expected a string or an object with a string \"input\"";
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
  }
  return std::nullopt;
}

Result<Url> parse(const Request& request) {
  if (!request.base) return Url::parse(request.input);
  const Result<Url> base = Url::parse(*request.base);
  if (!base) return base;
  return Url::parse(request.input, &*base);
}

nlohmann::ordered_json describe(const Url& url) {
  nlohmann::ordered_json out;
  out["href"] = url.href();
  out["protocol"] = url.protocol();
  out["username"] = url.username();
  out["password"] = url.password();
  out["host"] = url.host();
  out["hostname"] = url.hostname();
  out["port"] = url.port() ? std::to_string(*url.port()) : "";
  out["pathname"] = url.pathname();
  out["search"] = url.search();
  out["hash"] = url.hash();
  out["origin"] = url.origin();
  return out;
}

}  // namespace

int main() {
  int status = 0;
  std::string line;
  for (long number = 1; std::getline(std::cin, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string error;
    const std::optional<Request> request = read_request(line, error);
    std::optional<Url> url;
    if (!request) {
      std::cerr << "urlparse: line " << number << ": " << error << '\n';
      status = 1;
    } else if (Result<Url> parsed = parse(*request)) {
      url = std::move(*parsed);
    }
    std::cout << (url ? describe(*url).dump() : R"({"failure":true})") << '\n';
  }
  std::cout.flush();
  return status;
}
