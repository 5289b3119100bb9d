/*
 * Maps the errno of a failed Linux call to a Win32 error number, several errno values sharing one
 * code.
 */
#include "plat/errors.h"

#include <cerrno>

#include "plat/winconst.h"

namespace plat {

std::uint32_t win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:  // a link where none is allowed (O_NOFOLLOW) is refused access
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EINVAL:
    case E2BIG: return ERROR_INVALID_PARAMETER;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    // Any errno not listed becomes the generic failure code.
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace plat
