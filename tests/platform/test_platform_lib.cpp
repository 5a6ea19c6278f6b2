// A small library for the run-time loading tests: one function to find by name.
#ifndef QNA_TEST_ANSWER
#define QNA_TEST_ANSWER 42
#endif
extern "C" int QnaTestAnswer() { return QNA_TEST_ANSWER; }
