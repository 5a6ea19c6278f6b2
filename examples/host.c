/* A small host program in C: be the real-time host, publish three alarms as an operator in the
 * same process, and take them out again. Build against an installed tree, for example
 *   cc host.c $(pkg-config --cflags --libs qornetalm) -o host
 * It needs the data client library (the stand-in QorClientD is installed beside QorNetAlm). */
#include <stdio.h>
#include <string.h>

#include <qornetalm/qornetalm.h>
#include "pause.h"

#if !QORNETALM_VERSION_AT_LEAST(0, 1, 0)
#error "this host needs the QorNetAlm 0.1 headers or later"
#endif

int main(void) {
    NetAlmItem list[3];
    NetAlmItem got[8];
    uint32_t dwReSize = 0;
    int i, nAdded, nTaken, nTries;

    printf("host: compiled against QorNetAlm %s\n", QORNETALM_VERSION_STRING);
    /* Before Init the real-time side answers that it is not initialised. */
    if (GetNetAlmList(got, sizeof got, &dwReSize, 0) != kQorNetAlmNotInitialised) {
        fprintf(stderr, "host: GetNetAlmList before InitRTNetAlm did not answer kQorNetAlmNotInitialised\n");
        return 1;
    }
    if (InitRTNetAlm() != 1) {
        fprintf(stderr, "host: InitRTNetAlm failed\n");
        return 3;
    }
    for (nTries = 0; InitOPNetAlm() != 1; ++nTries) {
        if (nTries == 20) {
            fprintf(stderr, "host: InitOPNetAlm kept returning 0 (is the data client library installed?)\n");
            CloseRTNetAlm();
            return 3;
        }
        PauseMs(100);  /* no real-time host or data client yet: ask again after a pause */
    }
    memset(list, 0, sizeof list);
    for (i = 0; i < 3; ++i) {
        list[i].dwAlmTagID = (uint32_t)(2u << 24) | (uint32_t)(100 + i); /* type 2, tag 100 + i */
        list[i].tmOccurTime.m_tSeconds = 1797555903 + i;
        list[i].tmOccurTime.m_nMilliSec = (int16_t)(10 * i);
    }
    nAdded = AddNetAlmList(list, sizeof list, &dwReSize, 0);
    nTaken = GetNetAlmList(got, sizeof got, &dwReSize, 0);
    printf("host: added %d bytes, took %d bytes\n", nAdded, nTaken);
    for (i = 0; i < nTaken / (int)sizeof(NetAlmItem); ++i) {
        printf("host: tag %u type %u occurred %d.%03d\n", (unsigned)(got[i].dwAlmTagID & 0xFFFFFFu),
               (unsigned)(got[i].dwAlmTagID >> 24), (int)got[i].tmOccurTime.m_tSeconds,
               (int)got[i].tmOccurTime.m_nMilliSec);
    }
    CloseOPNetAlm();
    CloseRTNetAlm();
    return nAdded == (int)sizeof list && nTaken == (int)sizeof list ? 0 : 1;
}
