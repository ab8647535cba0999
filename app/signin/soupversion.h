// What soup2.cc and soup3.cc each give soup.cc: the pieces of libsoup's
// server whose signatures differ between libsoup 2.4 and 3, under one name.
#pragma once

#include <libsoup/soup.h>

#include "app/signin/http.h"

namespace wv::app::soupversion {

// The handler for every path and the "request-started" callback, both with
// the SoupHandlers as their data.
extern const SoupServerCallback kServe;
extern const GCallback kRequestStarted;

// A server message's "got-chunk" callback, with a SoupBodyWatch as its data.
extern const GCallback kGotChunk;

// The port of one of soup_server_get_uris' URIs, and how to free one.
int uriPort(gpointer uri);
extern const GDestroyNotify kUriFree;

}  // namespace wv::app::soupversion

namespace wv::app {

struct SoupBodyWatch;

// Every header of a header list, in order.
NameValues soupHeaderList(SoupMessageHeaders* headers);

// Has `watch` told of a server message's body as it comes.
void soupWatchBody(gpointer msg, const SoupBodyWatch& watch);

}  // namespace wv::app
