// A small library for the run-time loading tests: one function to find by name.
extern "C" int QnaTestAnswer() { return 42; }
