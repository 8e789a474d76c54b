// A log that stands for another one; nothing opens or writes it.
#pragma once

#include "Utils/CLogFile.h"

class CExternLog : public CLogFile {
 public:
  explicit CExternLog(CLog* pLog) : m_pLog(pLog) {}
  CLog* m_pLog;
};
