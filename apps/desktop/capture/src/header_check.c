/* Keeps the interface plain C: this file must compile as C. */
#include "lorva_capture.h"

static void on_samples(const float *samples, intptr_t frames, uint32_t sample_rate, uint32_t channels,
                       void *user) {
    (void)samples;
    (void)frames;
    (void)sample_rate;
    (void)channels;
    (void)user;
}

lorva_capture_sample_fn lorva_capture_header_check_callback(void);
lorva_capture_sample_fn lorva_capture_header_check_callback(void) { return on_samples; }
