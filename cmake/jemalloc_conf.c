/* The program's settings of jemalloc, read when it starts (the MALLOC_CONF environment variable
 * still overrides them). One arena for every thread: the pages and the import start and end
 * short-lived threads on every call (decoding tracks, reading the battle snapshot, the parse
 * jobs), and with jemalloc's default of four arenas a CPU each new thread's blocks went to an
 * arena of their own, freed pages were returned to the system arena by arena and fresh ones taken
 * (and zeroed) again: the first call of a page spent a fifth of its time in page faults and in
 * giving pages back, and the heap grew by hundreds of megabytes. Each thread's own cache of small
 * blocks keeps the one arena's lock out of the way of the parse on every core. */
const char* malloc_conf = "narenas:1";
