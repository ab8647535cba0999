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
void wv_run(const char* load_url, const char* origin, const char* data_dir, const char* cache_dir,
            const char* hub_version, int lb_port, const char* lb_hash, int has_tray, int start_hidden,
            const char* device_id);

// Safe from any thread, at any time: each copies its argument, queues the
// work onto the main loop and returns at once.
void wv_navigate_async(const char* url);
void wv_present_async(void);
void wv_quit_async(void);

#ifdef __cplusplus
}
#endif
