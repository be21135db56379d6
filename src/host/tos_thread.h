// Host threads and locks. Each wrapper returns what its pthread call returns (0 or an error number).
#pragma once

#include <pthread.h>

typedef pthread_mutex_t tosMutex;
typedef pthread_mutexattr_t tosMutexAttr;
typedef pthread_t tosThread;

int tosMutexInit(tosMutex *mutex, const tosMutexAttr *attr);
int tosMutexDestroy(tosMutex *mutex);
int tosMutexLock(tosMutex *mutex);
int tosMutexTryLock(tosMutex *mutex);
int tosMutexUnlock(tosMutex *mutex);
int tosMutexAttrInit(tosMutexAttr *attr);
int tosMutexAttrDestroy(tosMutexAttr *attr);
int tosMutexAttrGetPShared(const tosMutexAttr *attr, int *shared);
int tosMutexAttrSetPShared(tosMutexAttr *attr, int shared);

tosThread tosThreadSelf(void);
bool tosThreadEqual(tosThread a, tosThread b);
