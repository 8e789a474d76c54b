// Estimate of the processor clock from the time-stamp counter.
#pragma once

class CCPUClock {
 public:
  CCPUClock();  // measures across a 50 ms wait
  int m_nMHz = -1;
};
