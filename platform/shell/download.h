// Downloading an address into a file, for updaters, support tools and add-on charts.
#pragma once

#include <string>

namespace shell {

// Fetches Url into File (http or https; redirects followed), synchronous for the caller
// while the event loop keeps running. The body goes to a temporary file in the target's
// folder and replaces File only when it arrived whole, so any failure leaves an earlier
// File exactly as it was. False on an HTTP status of 400 or more, a network error, a body
// shorter than announced, a stall of more than StallTimeoutMs without data, or a file
// that cannot be written. Never raises.
bool DownloadFile(const std::string& Url, const std::string& File, int StallTimeoutMs = 60000);

}  // namespace shell
