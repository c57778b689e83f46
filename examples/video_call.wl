# A video call: the camera hands each frame (30 per second, 250 frames) to
# the encoder, which hands it to the network sender; received frames are
# decoded and drawn; audio runs as a real-time task.
task cam_capture group=top-app nice=-5
    run 3ms
    wake encoder
    sleep 30ms
    loop 249
task encoder group=top-app
    wait
    run 12ms
    wake net_send
    loop
task net_send group=foreground
    wait
    run 1ms
    iowait 2ms
    loop
task net_recv group=foreground
    iowait 33ms
    run 1ms
    wake decoder
    loop
task decoder group=top-app
    wait
    run 8ms
    wake ui_render
    loop
task ui_render group=top-app nice=-10
    wait
    run 4ms
    loop
task audio policy=fifo prio=20
    run 300us
    sleep 10ms
    loop
