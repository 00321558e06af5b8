namespace vesk { const char* appName() { return "vesk_app"; } }
