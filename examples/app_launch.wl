# An app launch: the launcher forks the app, which execs, initialises,
# starts its render thread (60 frames) and loads its data; a background
# sync keeps running meanwhile.
task launcher group=top-app nice=-10
    sleep 50ms
    fork app_main
    run 5ms
    exit
task app_main start=fork
    exec
    group top-app
    run 60ms
    fork app_render
    run 40ms
    iowait 10ms
    run 30ms
    exit
task app_render start=fork
    run 8ms
    sleep 8ms
    loop 59
task app_io group=foreground
    sleep 60ms
    iowait 15ms
    run 5ms
    loop 10
task bg_sync group=background nice=10
    sleep 300ms
    run 10ms
    loop
