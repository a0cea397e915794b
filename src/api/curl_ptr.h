// Owning handles of libcurl: transfers, multi stacks, header lists, parsed
// URLs, the texts it hands out and the shared connection cache. Used on
// whichever thread owns the handle.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "base/owned.h"

namespace murmo::api {

using CurlEasyPtr = base::Owned<CURL, curl_easy_cleanup>;
using CurlMultiPtr = base::Owned<CURLM, curl_multi_cleanup>;
using CurlListPtr = base::Owned<curl_slist, curl_slist_free_all>;
using CurlUrlPtr = base::Owned<CURLU, curl_url_cleanup>;
using CurlTextPtr = base::Owned<char, curl_free>;
using CurlSharePtr = base::Owned<CURLSH, curl_share_cleanup>;

// One part of a parsed URL; none when it has no such part.
inline std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  const CURLUcode got = curl_url_get(url, part, &raw, flags);
  CurlTextPtr text(raw);
  if (got != CURLUE_OK || !text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace murmo::api
