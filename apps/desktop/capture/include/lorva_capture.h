/*
 * LorvaCapture: records the sound other applications play (the monitor of the
 * default output of the sound server), answers the recording-permission
 * questions, and lists the running and the frontmost applications.
 *
 * Thread safety: every function may be called from any thread. Start and stop
 * are serialised inside the module: at most one capture session exists at a
 * time, and two overlapping calls never leave a second session running. No
 * function throws or lets an error escape; failures are result codes.
 *
 * The sample callback runs on the module's own audio thread, never two at a
 * time, and never after lorva_capture_stop (or a later lorva_capture_start)
 * has returned. It must return quickly, must not block on other threads that
 * may be calling into this module, and must not call any lorva_ function.
 *
 * Usage:
 *
 *     static void on_samples(const float *samples, intptr_t frames,
 *                            uint32_t sample_rate, uint32_t channels, void *user) {
 *         // copy what you keep: `samples` is valid only during the call
 *     }
 *
 *     if (lorva_capture_start(on_samples, NULL, false) == 0) {
 *         ...                          // lorva_capture_health() == 0 while it runs
 *         lorva_capture_stop();        // no callback after this returns
 *     }
 *
 *     char *apps = lorva_running_bundle_ids();
 *     ...                              // "id1\nid2", never NULL
 *     lorva_string_free(apps);
 */
#ifndef LORVA_CAPTURE_H
#define LORVA_CAPTURE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Receives captured audio: `frames` frames (always > 0) of 32-bit float
 * samples, always at 48000 Hz and 1 channel, plus the `user` pointer given to
 * lorva_capture_start. Called on the module's audio thread (see above).
 */
typedef void (*lorva_capture_sample_fn)(const float *samples, intptr_t frames, uint32_t sample_rate,
                                        uint32_t channels, void *user);

/*
 * Stops any active session (waiting up to 3 s), then starts capturing the
 * default output's sound. `exclude_self` is accepted and has no effect: a
 * monitor cannot leave out one application. A change of the default output
 * is followed by the session itself, without a gap visible to the caller.
 * Blocks up to 15 s for the server's answers.
 * Returns 0 capture running; 1 the sound server refuses to let us record;
 * 2 any other failure (no server, no output, time-out), also for a NULL
 * callback, in which case an active session is left running.
 */
int32_t lorva_capture_start(lorva_capture_sample_fn callback, void *user, bool exclude_self);

/* Stops the active session, if any; harmless to call twice. */
void lorva_capture_stop(void);

/*
 * 0 a session is active and running; 1 no active session; 2 the active
 * session's stream or server connection failed, or it could not move to a new
 * default output (it stays active, and keeps reporting 2, until the next
 * start or stop).
 */
int32_t lorva_capture_health(void);

/*
 * Whether the sound server lets us record the default output, waiting at most
 * 10 s: 0 allowed; 1 refused by the server; 2 any other failure or time-out
 * (answered at once when no server is reachable).
 */
int32_t lorva_capture_probe(void);

/* 1 when recording the default output is allowed now (as the probe says), else 0. Never prompts. */
int32_t lorva_screen_preflight(void);

/*
 * Whether the sound server lets us record the microphone a session would
 * record: the input whose description is `device` (the one chosen in
 * Settings; NULL or "" for none), else, when there is none or it is not
 * connected, the default input. 0 allowed; 1 refused by the server;
 * 2 undetermined (no server, no input, no answer). The monitor of an output
 * is no input.
 */
int32_t lorva_mic_authorization(const char *device);

/*
 * Linux has no microphone permission to ask for: logs what the server
 * answers for `device` (as lorva_mic_authorization) as "microphone access
 * granted" or "denied", and returns.
 */
void lorva_mic_request(const char *device);

/*
 * New string: the class (WM_CLASS) of the X11 window that has the focus
 * (_NET_ACTIVE_WINDOW); NULL when there is no display, no active window or the
 * window has no class. Free with lorva_string_free.
 */
char *lorva_frontmost_bundle_id(void);

/*
 * New string: the identifiers of the running applications in process order,
 * each once, joined with "\n" (no trailing line feed); "" when there are none;
 * never NULL. An identifier is the Flatpak application id of a sandboxed
 * process, else the process name. Free with lorva_string_free.
 */
char *lorva_running_bundle_ids(void);

/* Releases a string returned by this module; NULL is ignored. */
void lorva_string_free(char *text);

#ifdef __cplusplus
}
#endif

#endif /* LORVA_CAPTURE_H */
