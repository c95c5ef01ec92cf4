/*
 * protocol.h - numbers shared by both ends of the wire: the protocol version
 * and the server-to-client message numbers.
 * Message numbers 64 and up belong to the game library's user messages.
 */
#ifndef PROTOCOL_H
#define PROTOCOL_H

#define PROTOCOL_VERSION 48

/* server-to-client message numbers */
#define svc_bad                 0
#define svc_nop                 1 /* also pads short packets */
#define svc_disconnect          2
#define svc_changing            3
#define svc_setview             5
#define svc_sound               6
#define svc_time                7
#define svc_print               8
#define svc_stufftext           9
#define svc_setangle            10
#define svc_serverdata          11
#define svc_lightstyle          12
#define svc_updateuserinfo      13
#define svc_deltatable          14
#define svc_clientdata          15
#define svc_updatepings         17
#define svc_particle            18
#define svc_restoresound        19
#define svc_spawnstatic         20
#define svc_event_reliable      21
#define svc_spawnbaseline       22
#define svc_temp_entity         23
#define svc_setpause            24
#define svc_centerprint         26
#define svc_event               27
#define svc_soundindex          28
#define svc_ambientsound        29
#define svc_modelindex          31
#define svc_cdtrack             32
#define svc_serverinfo          33
#define svc_eventindex          34
#define svc_weaponanim          35
#define svc_bspdecal            36
#define svc_addangle            38
#define svc_usermessage         39
#define svc_packetentities      40
#define svc_deltapacketentities 41
#define svc_chokecount          42
#define svc_resourcelist        43
#define svc_deltamovevars       44
#define svc_customization       45
#define svc_crosshairangle      47
#define svc_soundfade           48
#define svc_studiodecal         52
#define svc_querycvarvalue      57
#define svc_querycvarvalue2     58
#define svc_lastmsg             63 /* the last engine message number */

#endif
