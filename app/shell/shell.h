// The window module's public functions. wrenvale-app loads the module with
// dlopen once it knows it is the running instance, and reaches these through
// dlsym; nothing else of the module is visible.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Builds the window on the web app and runs the toolkit's main loop on the
// calling thread until the window is destroyed or a quit is requested. The
// texts belong to the caller and may be freed once this returns.
void wv_run(const char* loadUrl, const char* origin, const char* dataDir, const char* cacheDir,
            const char* hubVersion, int lbPort, const char* lbHash, int hasTray, int startHidden,
            const char* deviceId);

// Safe from any thread, at any time: each copies its argument, queues the
// work onto the main loop and returns at once.
void wv_navigate_async(const char* url);
void wv_present_async(void);
void wv_quit_async(void);

// Safe from any thread, at any time: keeps a copy of an activation token
// from the desktop (a startup id) for the window's next showing, which hands
// it to the compositor, so that the window may come forward there. Called
// before wv_run, the window's first showing takes it; later, the present or
// navigate queued next.
void wv_set_startup_id_async(const char* startupId);

#ifdef __cplusplus
}
#endif
