/* A libfluidsynth.so.3 with only the first of the calls the MIDI device makes. */
void* new_fluid_settings(void) { return 0; }
