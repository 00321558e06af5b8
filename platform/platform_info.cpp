namespace vesk::platform { const char* platformName() { return "vesk_platform"; } }
