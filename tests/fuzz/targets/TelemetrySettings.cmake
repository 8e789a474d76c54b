hm_fuzz_target(TelemetrySettings SOURCE TelemetrySettings.cpp LIBS Telemetry Utils)
