// The few Windows-style names that the library's interfaces use, without the system headers.
#ifndef QORNETALM_QORTYPES_H
#define QORNETALM_QORTYPES_H

typedef int BOOL;  // the same type as the system's BOOL: 1 TRUE, 0 FALSE
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#endif
