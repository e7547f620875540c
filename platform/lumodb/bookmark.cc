#include "kovalumo/db/bookmark.h"
